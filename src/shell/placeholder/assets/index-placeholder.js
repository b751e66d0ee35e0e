// Placeholder front end: shows the program is alive by asking it one question.
const root = document.getElementById('root');
const title = document.createElement('h1');
title.textContent = 'Glimmerdash';
const status = document.createElement('p');
status.textContent = 'Starting…';
root.append(title, status);
const bridge = window.__glimmerdash;
if (!bridge) {
  status.textContent = 'The page bridge is missing.';
} else {
  bridge.invoke('app.version', {}).then(
    (version) => { status.textContent = 'Version ' + version + '. The dashboard is being built.'; },
    (err) => { status.textContent = 'Could not reach the program: ' + JSON.stringify(err); },
  );
}
