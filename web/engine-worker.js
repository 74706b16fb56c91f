// Runs one engine module in a worker of its own, so that the page never
// waits for it. Messages in: {type: 'start', script, arguments} once, then
// {type: 'input', text}. Messages out: {type: 'line', line} for every line
// the engine writes, {type: 'exit', status} when it ends.
let started = false;
const early = [];

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'start' && !started) {
    started = true;
    const script = new URL(message.script, self.location.href).href;
    self.Module = {
      arguments: message.arguments || [],
      // The module's threads load the module's script, not this one.
      mainScriptUrlOrBlob: script,
      print: (line) => postMessage({ type: 'line', line }),
      printErr: (line) => postMessage({ type: 'line', line, error: true }),
      onExit: (status) => postMessage({ type: 'exit', status }),
    };
    importScripts(script);
    for (const text of early.splice(0)) self.Module.veltraneInput(text);
  } else if (message.type === 'input') {
    if (self.Module && self.Module.veltraneInput) self.Module.veltraneInput(message.text);
    else early.push(message.text);
  }
};
