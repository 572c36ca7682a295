// SPDX-License-Identifier: MIT
// The web panel's page: shows the state the server pushes over the WebSocket, and
// sends the front panel's settings as SCPI lines over it when the session may
// change the instrument. Every text from the instrument is set as text, never as
// markup.
'use strict';

(function () {
  const GHZ = 1e9;
  const MHZ = 1e6;
  const RECONNECT_MS = 1000;
  const PERCENT = 100;

  const $ = (id) => document.getElementById(id);
  const meta = (name) => document.querySelector('meta[name="' + name + '"]').content;
  const token = meta('request-token');
  const access = meta('access');  // none, login or change

  let ws = null;
  let live = false;
  let state = null;
  // The controls whose errors the replies bring, in the order their lines went out.
  const awaiting = [];

  function text(id, value) { $(id).textContent = value; }

  function number(v, digits) { return v === null || v === undefined ? '–' : v.toFixed(digits); }

  function showState(s) {
    const frequencyText = s.frequencyHz === null ? '–' : (s.frequencyHz / GHZ).toFixed(9) + ' GHz';
    const f = $('st-frequency');
    if (f.textContent !== frequencyText) {
      // When the host saw the job that set it finish, and when this page showed it.
      f.dataset.finishedAt = String(s.finishedAtMs);
      f.dataset.shownAt = String(Date.now());
      f.dataset.hz = String(s.frequencyHz);
    }
    f.textContent = frequencyText;
    text('st-power', number(s.powerDbm, 2) + ' dBm');
    text('st-amplitude', number(s.amplitudeMv, 1) + ' mV');
    text('st-rf', s.rfOn ? 'on' : 'off');
    $('st-rf').className = s.rfOn ? 'on' : '';
    text('st-divisor', s.syncDivisor === null ? '–' : String(s.syncDivisor));
    text('st-sync', s.syncFrequencyHz === null ? '–' : (s.syncFrequencyHz / MHZ).toFixed(3) + ' MHz');
    text('st-lock', s.locked === null ? (s.present ? 'reading…' : 'no instrument') :
      (s.locked ? 'locked' : 'not locked'));
    const sw = s.sweep;
    text('st-sweep', sw.running ? 'running: ' + (sw.startHz / GHZ) + ' to ' + (sw.stopHz / GHZ) +
      ' GHz, ' + sw.points + ' points, ' + sw.dwellS + ' s each' : 'not running');
    const clients = s.remoteClients + (s.remoteClients === 1 ? ' remote client' : ' remote clients');
    text('st-clients', (s.localOperator ? 'local operator, ' : '') + clients + ', ' +
      s.pagesOpen + (s.pagesOpen === 1 ? ' page open' : ' pages open'));
    text('id-serial', s.identity.serialNumber);
    showSweep(s);
    state = s;
  }

  // The sweep's progress over its range: the bar is the range, start to stop, filled
  // up to the point the instrument is at now.
  function showSweep(s) {
    const bar = $('sweep-bar');
    bar.hidden = !s.sweep.running;
    if (!s.sweep.running || s.frequencyHz === null) return;
    const span = s.sweep.stopHz - s.sweep.startHz;
    const done = span === 0 ? PERCENT :
      Math.min(PERCENT, Math.max(0, (s.frequencyHz - s.sweep.startHz) / span * PERCENT));
    $('sweep-range').style.width = done + '%';
    $('sweep-mark').style.left = done + '%';
    $('sweep-start').textContent = (s.sweep.startHz / GHZ) + ' GHz';
    $('sweep-stop').textContent = (s.sweep.stopHz / GHZ) + ' GHz';
  }

  function mayChange() { return access === 'change' && live; }

  function showControls() {
    $('controls').disabled = !mayChange();
    $('login').hidden = access !== 'login';
    $('logout').hidden = access !== 'change';
    $('live').textContent = live ? 'live' : 'reconnecting…';
    $('live').className = live ? 'badge live' : 'badge';
  }

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    ws = new WebSocket(scheme + location.host + '/ws?token=' + encodeURIComponent(token));
    ws.onopen = () => { live = true; showControls(); };
    ws.onclose = () => {
      live = false;
      awaiting.length = 0;
      showControls();
      setTimeout(connect, RECONNECT_MS);
    };
    ws.onmessage = (event) => {
      const m = JSON.parse(event.data);
      if (m.type === 'state') {
        showState(m);
        fillInputs();
      } else if (m.type === 'reply') {
        showError(awaiting.shift(), m.text);
      } else if (m.type === 'refused') {
        const control = awaiting.shift();
        if (control) text('err-' + control, m.reason);
      }
    };
  }

  // The reply to SYST:ERR? after a control's setting: nothing to show for 0.
  function showError(control, reply) {
    if (!control) return;
    const code = parseInt(reply, 10);
    text('err-' + control, code === 0 ? '' : reply);
  }

  function send(control, line) {
    text('err-' + control, '');
    if (!ws || ws.readyState !== WebSocket.OPEN) {
      text('err-' + control, 'not connected');
      return;
    }
    awaiting.push(control);
    ws.send(line + ';:SYST:ERR?');
  }

  function onSubmit(id, make) {
    $(id).addEventListener('submit', (event) => {
      event.preventDefault();
      const line = make();
      if (line) send(id.substring(2), line);
    });
  }

  const value = (id) => $(id).value.trim();

  onSubmit('f-frequency', () => ':FREQ:CW ' + value('in-frequency') + ' GHZ');
  onSubmit('f-power', () => ':POW ' + value('in-power') + ' DBM');
  onSubmit('f-amplitude', () => ':VOLT ' + value('in-amplitude') + ' MV');
  onSubmit('f-divisor', () => ':SYNC:DIV ' + value('in-divisor'));
  onSubmit('f-sweep', () => ':FREQ:STAR ' + value('in-start') + ' GHZ;:FREQ:STOP ' +
    value('in-stop') + ' GHZ;:SWE:POIN ' + value('in-points') + ';:SWE:DWEL ' +
    value('in-dwell') + ' S;:FREQ:MODE SWE;:INIT');
  $('rf-on').addEventListener('click', () => send('rf', ':OUTP ON'));
  $('rf-off').addEventListener('click', () => send('rf', ':OUTP OFF'));
  $('sweep-abort').addEventListener('click', () => send('sweep', ':ABOR;:FREQ:MODE CW'));

  function post(path, fields) {
    const body = new URLSearchParams(fields);
    body.set('token', token);
    return fetch(path, { method: 'POST', body: body, credentials: 'same-origin' });
  }

  $('login').addEventListener('submit', (event) => {
    event.preventDefault();
    post('/login', { password: $('password').value }).then((r) => r.json()).then((answer) => {
      if (answer.ok) location.reload();
      else text('login-error', answer.error);
    });
  });
  $('logout').addEventListener('submit', (event) => {
    event.preventDefault();
    post('/logout', {}).then(() => location.reload());
  });

  // The inputs follow the instrument's state until the visitor takes one over (goes
  // into it); a setting sent from it lets it follow again.
  const FOLLOW = {
    'in-frequency': (st) => st.frequencyHz === null ? null : st.frequencyHz / GHZ,
    'in-power': (st) => st.powerDbm === null ? null : st.powerDbm.toFixed(2),
    'in-amplitude': (st) => st.amplitudeMv === null ? null : st.amplitudeMv.toFixed(1),
    'in-divisor': (st) => st.syncDivisor,
    'in-start': (st) => st.sweep.startHz / GHZ,
    'in-stop': (st) => st.sweep.stopHz / GHZ,
    'in-points': (st) => st.sweep.points,
    'in-dwell': (st) => st.sweep.dwellS,
  };
  const typed = new Set();
  Object.keys(FOLLOW).forEach((id) => {
    for (const event of ['focus', 'input']) $(id).addEventListener(event, () => typed.add(id));
  });
  document.querySelectorAll('form.control').forEach((form) => form.addEventListener('submit',
    () => form.querySelectorAll('input').forEach((input) => typed.delete(input.id))));

  function fillInputs() {
    if (!state) return;
    for (const [id, of] of Object.entries(FOLLOW)) {
      const v = of(state);
      if (!typed.has(id) && v !== null && v !== undefined) $(id).value = v;
    }
  }

  showControls();
  connect();
}());
