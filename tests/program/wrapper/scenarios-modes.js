// Scenarios that try what a wrapper may use, whichever way it is served (out
// of a zip or qelbox content archive, or out of the program's folder). Each
// feature is reported as {feature, ok, detail}.
"use strict";

function loaded(element, parent) {
  return new Promise((resolve, reject) => {
    element.onload = () => resolve(element);
    element.onerror = () => reject(new Error("load failed"));
    (parent || document.body).appendChild(element);
  });
}

function withTimeout(promise, ms) {
  return Promise.race([promise, new Promise((_, reject) =>
    setTimeout(() => reject(new Error("no answer within " + ms + " ms")), ms))]);
}

const webFeatures = {
  async moduleScript() {
    const script = document.createElement("script");
    script.type = "module";
    script.src = "modes/module.js";
    await loaded(script, document.head);
    return window.moduleResult;
  },
  async dynamicImport() {
    return (await import("./modes/dynamic.js")).answer;
  },
  async worker() {
    const worker = new Worker("modes/worker.js");
    const reply = new Promise((resolve, reject) => {
      worker.onmessage = e => resolve(e.data);
      worker.onerror = e => reject(new Error(e.message || "worker failed"));
    });
    worker.postMessage("ping");
    return reply;
  },
  async image() {
    const image = new Image();
    image.src = "modes/image.png";
    await image.decode();
    return image.naturalWidth + "x" + image.naturalHeight;
  },
  async font() {
    const face = new FontFace("WrapperFont", "url(modes/font.ttf)");
    await face.load();
    document.fonts.add(face);
    return face.status;
  },
  async stylesheet() {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = "modes/style.css";
    await loaded(link, document.head);
    const probe = document.createElement("div");
    probe.id = "styled";
    document.body.appendChild(probe);
    return getComputedStyle(probe).width;
  },
  async iframe() {
    const frame = document.createElement("iframe");
    frame.src = "modes/frame.html";
    await loaded(frame);
    return frame.contentDocument.body.textContent.trim();
  },
  async localStorage() {
    window.localStorage.setItem("modes-check", "kept");
    return window.localStorage.getItem("modes-check");
  },
  async indexedDB() {
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open("modes-check", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("items");
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    await new Promise((resolve, reject) => {
      const tx = db.transaction("items", "readwrite");
      tx.objectStore("items").put("stored", "key");
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    return new Promise((resolve, reject) => {
      const get = db.transaction("items").objectStore("items").get("key");
      get.onsuccess = () => resolve(get.result);
      get.onerror = () => reject(get.error);
    });
  },
  async fetch() {
    return (await (await fetch("modes/data.json")).json()).from;
  },
  async wasmThroughFetch() {
    const { instance } = await WebAssembly.instantiateStreaming(fetch("modes/answer.wasm"));
    return instance.exports.answer();
  },
  async xhr() {
    const result = await request("modes/data.json", true);
    if (!result.ok)
      throw new Error("status " + result.status);
    return JSON.parse(result.text).from;
  },
  async wasmThroughXhr() {
    const bytes = await new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open("GET", "modes/answer.wasm");
      xhr.responseType = "arraybuffer";
      xhr.onload = () => resolve(xhr.response);
      xhr.onerror = () => reject(new Error("status " + xhr.status));
      xhr.send();
    });
    const { instance } = await WebAssembly.instantiate(bytes);
    return instance.exports.answer();
  }
};

Object.assign(scenarios, {
  // Tries every web feature, then the content requests; ends the program.
  async modes() {
    report({ step: "location", href: location.href, protocol: location.protocol, search: location.search });
    report({ step: "initialize", answer: await call("initialize") });
    const results = {};
    for (const [feature, attempt] of Object.entries(webFeatures)) {
      try {
        results[feature] = { ok: true, detail: String(await withTimeout(attempt(), 15000)) };
      } catch (error) {
        results[feature] = { ok: false, detail: String(error && error.message || error) };
      }
    }
    report({ step: "features", results });
    report({ step: "present", result: await request("present.txt", true) });
    // A wrapped media file: its size and first bytes as the page receives them.
    for (const [step, url] of [["wrapped", "media/wrapped.wav"], ["wrappedAgain", "media/wrapped.wav?again"]]) {
      const result = await request(url, true);
      result.head = result.text.slice(0, 4);
      delete result.text;
      report({ step, result });
    }
    shell.exitApplication("modes-done", 0);
  }
});
