'use strict';
// The Preferences dialog of the main window: the device-local choices that
// live in this page's storage. It holds the microphone row; its value and
// whether it shows come from the microphone setting.

function preferencesDialogHtml() {
  return (
    '<div class="modal am-card prefs-card">' +
    '<h2 class="am-title" id="desktop-preferences-title">Preferences</h2>' +
    '<div class="prefs-row" id="mic-picker-wrap">' +
    '<label class="prefs-label" for="mic-picker">Microphone</label>' +
    '<select id="mic-picker" class="prefs-select">' +
    '<option value="auto">Automatic</option><option value="system">Same as</option>' +
    '</select></div>' +
    '<p class="prefs-help" id="mic-picker-help">Which mic tolm records from on this Mac. Automatic uses this Mac’s own mic while a headset is the input. Applies to your next recording.</p>' +
    '<div class="am-row"><button type="button" class="btn-primary prefs-done">Done</button></div>' +
    '</div>'
  );
}

function openDesktopPreferences(focus) {
  const open = document.getElementById('desktop-preferences');
  if (open) {
    const target = (focus && open.querySelector('[id="' + cssAttr(focus) + '"]')) || open.querySelector('.prefs-done');
    if (target) target.focus();
    return;
  }
  const overlay = document.createElement('div');
  overlay.className = 'overlay action-modal';
  overlay.id = 'desktop-preferences';
  overlay.style.zIndex = '91';
  overlay.innerHTML = preferencesDialogHtml();
  const close = mountModal(overlay, {
    titleId: 'desktop-preferences-title',
    mountTarget: document.body,
    preferred: () => (focus && overlay.querySelector('[id="' + cssAttr(focus) + '"]')) || overlay.querySelector('.prefs-done'),
  });
  syncMicPicker();
  const select = overlay.querySelector('#mic-picker');
  select.addEventListener('change', () => onMicPickerChange(select));
  overlay.querySelector('.prefs-done').addEventListener('click', close);
  overlay.addEventListener('mousedown', (e) => {
    if (e.target === overlay) close();
  });
}
