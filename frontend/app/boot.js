'use strict';
// The page's markup stays out of layout until its script has run (the
// data-loading rule in styles.css). Otherwise WebKit may lay out and draw
// the whole shell while the script is still arriving, which holds back
// DOMContentLoaded by as long again and draws a page the script at once
// changes. First in the bundle, so nothing that throws later can keep the
// page hidden.
document.documentElement.removeAttribute('data-loading');
