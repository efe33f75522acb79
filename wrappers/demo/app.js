// The demo page: talks to the shell through the "shellInterface" object.
"use strict";

const pending = new Map();
let shell = null;

function newUuid() {
  return ([1e7] + -1e3 + -4e3 + -8e3 + -1e11).replace(/[018]/g, c =>
    (c ^ crypto.getRandomValues(new Uint8Array(1))[0] & 15 >> c / 4).toString(16));
}

function log(text) {
  const item = document.createElement("li");
  item.textContent = new Date().toLocaleTimeString() + "  " + text;
  document.getElementById("log").prepend(item);
}

// Calls a method of the shell; resolves with {name, data} of its answer.
function call(method, ...args) {
  const uuid = newUuid();
  return new Promise(resolve => {
    pending.set(uuid, resolve);
    shell[method](uuid, ...args);
  });
}

function onShellEvent(name, data) {
  const waiting = data && pending.get(data.uuid);
  if (waiting) {
    pending.delete(data.uuid);
    waiting({ name, data });
    return;
  }
  if (name === "onApplicationClose") {
    document.getElementById("close-dialog").hidden = false;
    return;
  }
  log(name + " " + JSON.stringify(data));
}

async function start() {
  document.getElementById("location").textContent = location.href;
  const init = await call("initialize");
  const status = document.getElementById("status");
  if (init.name !== "initializeDone") {
    status.textContent = "not ready";
    status.className = "badge failed";
    log("initialize answered " + init.name);
    return;
  }
  status.textContent = "ready";
  status.className = "badge ready";
  document.getElementById("semver").textContent = init.data.version.semver;

  const info = await call("applicationInfo");
  document.getElementById("name").textContent = info.data.name;
  document.getElementById("dir").textContent = info.data.dir_path;

  await call("initializePlugin", "Application", {});
  log("Connected to the shell.");
}

document.getElementById("note-form").addEventListener("submit", async event => {
  event.preventDefault();
  const key = document.getElementById("note-key").value;
  const value = document.getElementById("note-value").value;
  const answer = await call("saveDBItem", key, value);
  document.getElementById("note-result").textContent =
    answer.name === "saveDBItemDone" ? "Stored “" + key + "”." : "Could not store “" + key + "”.";
});

document.getElementById("load").addEventListener("click", async () => {
  const key = document.getElementById("note-key").value;
  const answer = await call("loadDBItem", key);
  const result = document.getElementById("note-result");
  if ("data" in answer.data) {
    document.getElementById("note-value").value = answer.data.data;
    result.textContent = "Loaded “" + key + "”.";
  } else {
    result.textContent = "Nothing stored under “" + key + "”.";
  }
});

document.getElementById("quit").addEventListener("click", () => shell.exitApplication(newUuid(), 0));
document.getElementById("stay").addEventListener("click", () => {
  document.getElementById("close-dialog").hidden = true;
});

new QWebChannel(qt.webChannelTransport, channel => {
  shell = channel.objects.shellInterface;
  shell.invokeJSCall.connect(onShellEvent);
  start().catch(error => log("Error: " + error));
});
