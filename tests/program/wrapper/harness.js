// Test page of the whole-program tests. It reads its scenario from the file
// scenario.json in the program's folder, drives "shellInterface" and reports
// what it received as console lines "@report <json>", which reach the log.
"use strict";

let shell = null;
let scenario = {};
let closeCount = 0;
const pending = new Map();
let uuidCounter = 0;

// U+FEFF escaped: the test reads reports with Qt's JSON parser, which drops
// it where it stands unescaped at the start of a text.
function report(object) {
  console.log("@report " + JSON.stringify(object).replace(/\uFEFF/g, "\\ufeff"));
}

function call(method, ...args) {
  const uuid = "req-" + (++uuidCounter);
  return new Promise(resolve => {
    pending.set(uuid, resolve);
    shell[method](uuid, ...args);
  });
}

// Every answer and event in the order of arrival: name and, if any, url.
const arrivals = [];

function onShellEvent(name, data) {
  arrivals.push(data && data.url ? name + " " + data.url : name);
  if (data && typeof data.uuid === "string" && pending.has(data.uuid)) {
    const resolve = pending.get(data.uuid);
    pending.delete(data.uuid);
    resolve({ name, data });
    return;
  }
  if (name === "onApplicationClose") {
    closeCount += 1;
    report({ step: "close", count: closeCount, data });
    if (closeCount >= (scenario.closeCount || 1))
      shell.exitApplication("exit-on-close", scenario.closeExitCode || 0);
    return;
  }
  report({ step: "event", name, data });
}

// XHR, since a page cannot fetch() from the content scheme. Resolves always;
// with `asText` the body is decoded as UTF-8 text as well.
function request(url, asText) {
  return new Promise(resolve => {
    const xhr = new XMLHttpRequest();
    xhr.open("GET", url);
    xhr.responseType = "arraybuffer";
    xhr.onload = () => resolve({
      ok: true, status: xhr.status, url: xhr.responseURL,
      type: xhr.getResponseHeader("Content-Type"),
      size: xhr.response ? xhr.response.byteLength : 0,
      text: asText && xhr.response ? new TextDecoder().decode(xhr.response) : ""
    });
    xhr.onerror = () => resolve({ ok: false, status: xhr.status, url: xhr.responseURL });
    xhr.send();
  });
}

// Resolves once the file at the absolute `path` can be read: the test's sign
// to go on.
async function waitForFile(path) {
  while (!(await request("file://" + path)).ok)
    await new Promise(resolve => setTimeout(resolve, 100));
}

const scenarios = {
  // The main road: initialisation, application info, stored items, exit code.
  async basic() {
    report({ step: "location", href: location.href, protocol: location.protocol, search: location.search });
    report({ step: "initialize", answer: await call("initialize") });
    report({ step: "applicationInfo", answer: await call("applicationInfo") });
    report({ step: "save", answer: await call("saveDBItem", "greeting", "hello ✓ wörld") });
    report({ step: "load", answer: await call("loadDBItem", "greeting") });
    report({ step: "loadAbsent", answer: await call("loadDBItem", "never-stored") });
    report({ step: "window", width: window.innerWidth, height: window.innerHeight });
    if (scenario.exitCode !== undefined)
      shell.exitApplication("exit", scenario.exitCode);
  },

  // Content requests: an entry, a missing entry, an audio entry twice.
  async contents() {
    report({ step: "present", result: await request("present.txt", true) });
    report({ step: "missing", result: await request("missing.txt", true) });
    report({ step: "audio1", result: await request("media/sound.wav") });
    report({ step: "audio2", result: await request("media/sound.wav?again") });
  },

  // Application events: waits until the test has created the file named
  // "goFile", then initialises the "Application" plugin; every event and the
  // answer are reported as they arrive (step "event", step "arrivals").
  async applicationEvents() {
    report({ step: "waiting" });
    await waitForFile(scenario.goFile);
    const answer = await call("initializePlugin", "Application", {});
    report({ step: "initializePlugin", answer, arrivals });
  },

  // Reads a resource of another origin that sends no CORS headers: only
  // possible while the engine runs with web security off.
  async crossOrigin() {
    report({ step: "crossOrigin", result: await request(scenario.url, true) });
  },

  // Enters full-screen mode on the test's click (a user gesture), reports the
  // page's size, leaves it when the test clicks again.
  async fullScreen() {
    const nextClick = () => new Promise(resolve =>
      document.addEventListener("click", resolve, { once: true }));
    const nextChange = () => new Promise(resolve =>
      document.addEventListener("fullscreenchange", resolve, { once: true }));
    document.body.style.minHeight = "100vh";
    report({ step: "waitingForClick" });
    await nextClick();
    const entered = nextChange();
    document.documentElement.requestFullscreen()
      .catch(error => report({ step: "fullScreenRefused", message: String(error) }));
    await entered;
    report({ step: "fullScreen", on: !!document.fullscreenElement });
    await nextClick();
    const left = nextChange();
    document.exitFullscreen();
    await left;
    report({ step: "normal", on: !!document.fullscreenElement });
  },

  // Leaves the wrapper for the address that the test gives.
  async navigate() {
    location.href = scenario.url;
  },

  // Waits for the test to act on the window or the render process.
  async idle() {
    report({ step: "window", width: window.innerWidth, height: window.innerHeight });
  },

  // Loads each asset through the content scheme, then the same files from disk.
  async bench() {
    const count = scenario.count || 500;
    const names = [];
    for (let i = 0; i < count; ++i)
      names.push("bench/asset-" + String(i).padStart(4, "0") + ".js");
    const loadAll = async base => {
      const started = performance.now();
      let bytes = 0;
      for (let start = 0; start < names.length; start += 50) {
        const results = await Promise.all(names.slice(start, start + 50).map(n => request(base + n)));
        for (const r of results) {
          if (!r.ok || r.status > 299) throw new Error("failed " + r.url + " " + r.status);
          bytes += r.size;
        }
      }
      return { ms: performance.now() - started, bytes };
    };
    const diskBase = "file://" + scenario.diskRoot + "/";
    // One warm-up pass of each, then the measured passes, interleaved.
    await loadAll("");
    await loadAll(diskBase);
    const rounds = scenario.rounds || 3;
    const archive = [], disk = [];
    for (let i = 0; i < rounds; ++i) {
      archive.push((await loadAll("")).ms);
      disk.push((await loadAll(diskBase)).ms);
    }
    report({ step: "bench", count, archive, disk });
    shell.exitApplication("bench-done", 0);
  }
};

// The scenario is kept for the tab's session: a page that the view comes
// back to through the history may no longer read local files.
function loadScenario(dirPath) {
  return request("file://" + dirPath + "/scenario.json", true).then(r => {
    if (r.ok && r.text) {
      sessionStorage.setItem("scenario", r.text);
      return JSON.parse(r.text);
    }
    const kept = sessionStorage.getItem("scenario");
    if (kept) return JSON.parse(kept);
    throw new Error("scenario.json not readable (" + r.status + ")");
  });
}

// A page may be told (through the tab's session) to open its channel late.
const channelDelayMs = Number(sessionStorage.getItem("channelDelayMs") || "0");
sessionStorage.removeItem("channelDelayMs");

const openChannel = () => new QWebChannel(qt.webChannelTransport, async channel => {
  shell = channel.objects.shellInterface;
  shell.invokeJSCall.connect(onShellEvent);
  try {
    const info = await call("applicationInfo");
    scenario = await loadScenario(info.data.dir_path);
    // Scenarios of later scripts (scenarios-*.js) are in place once the document is parsed.
    if (document.readyState === "loading") await new Promise(r => document.addEventListener("DOMContentLoaded", r));
    report({ step: "ready", scenario: scenario.name || "basic" });
    await scenarios[scenario.name || "basic"]();
    report({ step: "done" });
  } catch (error) {
    report({ step: "error", message: String(error) });
  }
});
if (channelDelayMs > 0)
  setTimeout(openChannel, channelDelayMs);
else
  openChannel();
