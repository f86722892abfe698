'use strict';
// Toasts: the main window's one visible message channel. Errors stay until
// dismissed; information leaves after its time to live; three at most.

const TOAST_TTL_MS = 6000;
const TOAST_MAX = 3;
// Call-side warning toasts, taken down together when the far side is heard.
let callUnheardToasts = [];

function removeToast(el) {
  if (el && el.parentNode) el.parentNode.removeChild(el);
}

function notify(message, tone, action, ttl) {
  const host = document.getElementById('toasts');
  if (!host) return null;
  const kind = tone === undefined || tone === 'error' ? 'error' : 'info';
  const el = document.createElement('div');
  el.className = 'toast toast-' + kind;
  el.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  const text = document.createElement('span');
  text.className = 'toast-text';
  text.textContent = message == null ? '' : String(message);
  el.appendChild(text);
  if (action && typeof action.label === 'string' && action.label && typeof action.run === 'function') {
    const act = document.createElement('button');
    act.type = 'button';
    act.className = 'btn-ghost toast-act';
    act.textContent = action.label;
    act.addEventListener('click', () => {
      removeToast(el);
      action.run();
    });
    el.appendChild(act);
  }
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'toast-x';
  close.setAttribute('aria-label', 'Dismiss');
  close.textContent = '×';
  close.addEventListener('click', () => removeToast(el));
  el.appendChild(close);
  host.appendChild(el);
  while (host.children.length > TOAST_MAX) host.removeChild(host.firstElementChild);
  if (kind !== 'error') setTimeout(() => removeToast(el), typeof ttl === 'number' ? ttl : TOAST_TTL_MS);
  return el;
}

function notifyError(message) {
  return notify(message, 'error');
}

function attachToastActions(toast, row) {
  if (!toast || !row) return;
  const text = toast.querySelector(':scope > .toast-text');
  if (text) {
    const body = document.createElement('div');
    body.className = 'toast-body';
    toast.replaceChild(body, text);
    body.appendChild(text);
    body.appendChild(row);
  } else {
    const close = toast.querySelector(':scope > .toast-x');
    toast.insertBefore(row, close);
  }
}

// Adds a row of buttons to a toast; `kind` is "primary" or "ghost". Returns
// the buttons in the order given, for the caller to wire.
function addToastButtons(toast, buttons) {
  const row = document.createElement('div');
  row.className = 'toast-actions';
  const made = buttons.map(({ label, kind }) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = kind === 'ghost' ? 'btn-ghost' : 'btn-primary';
    b.textContent = label;
    row.appendChild(b);
    return b;
  });
  attachToastActions(toast, row);
  return made;
}

function offerSystemAudioFallback(message) {
  const toast = notifyError(message);
  if (!toast) return;
  toast.dataset.offer = '1';
  callUnheardToasts.push(toast);
  if (!isNative()) return;
  const [yes, no] = addToastButtons(toast, [
    { label: 'Capture the other side', kind: 'primary' },
    { label: 'Mic only', kind: 'ghost' },
  ]);
  yes.addEventListener('click', () => {
    yes.disabled = true;
    invoke('enable_system_audio_fallback', {}).then(
      () => removeToast(toast),
      () => {
        yes.disabled = false;
        notifyError('Couldn’t turn on call-audio capture.');
      },
    );
  });
  no.addEventListener('click', () => removeToast(toast));
}
