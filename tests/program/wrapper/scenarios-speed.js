// Benchmark scenarios of the test page: content loaded through the content
// scheme against the same files from disk, and bulk storage through
// "shellInterface". Each reports its times (ms) and ends the program.
"use strict";

// In a plain viewer, with no shell to talk to, the page only tells when its
// script runs (the start-up benchmark's minimal viewer).
if (typeof qt === "undefined")
  console.log("@startup " + Date.now());

Object.assign(scenarios, {
  // Start-up: tells when "initializeDone" arrived, then ends the program.
  async startup() {
    const answer = await call("initialize");
    report({ step: "startup", at: Date.now(), answer: answer.name });
    shell.exitApplication("startup-done", 0);
  },

  // scenario.sets: [{ label, names }]; each set is loaded through the content
  // scheme and from scenario.diskRoot, `batch` requests at a time, after one
  // warm-up pass of each, in `rounds` rounds whose order alternates.
  async benchFiles() {
    const batch = scenario.batch || 50;
    const rounds = scenario.rounds || 5;
    const diskBase = "file://" + scenario.diskRoot + "/";
    const loadAll = async (base, names) => {
      const started = performance.now();
      let bytes = 0;
      for (let start = 0; start < names.length; start += batch) {
        const results = await Promise.all(names.slice(start, start + batch).map(n => request(base + n)));
        for (const r of results) {
          if (!r.ok || r.status > 299) throw new Error("failed " + r.url + " " + r.status);
          bytes += r.size;
        }
      }
      return { ms: performance.now() - started, bytes };
    };
    const results = {};
    for (const set of scenario.sets) {
      const warmArchive = await loadAll("", set.names);
      const warmDisk = await loadAll(diskBase, set.names);
      if (warmArchive.bytes !== warmDisk.bytes)
        throw new Error(set.label + ": " + warmArchive.bytes + " bytes from the archive, " + warmDisk.bytes + " from disk");
      const archive = [], disk = [];
      for (let i = 0; i < rounds; ++i) {
        if (i % 2 === 0) {
          archive.push((await loadAll("", set.names)).ms);
          disk.push((await loadAll(diskBase, set.names)).ms);
        } else {
          disk.push((await loadAll(diskBase, set.names)).ms);
          archive.push((await loadAll("", set.names)).ms);
        }
      }
      results[set.label] = { archive, disk, bytes: warmArchive.bytes };
    }
    report({ step: "benchFiles", results });
    shell.exitApplication("bench-done", 0);
  },

  // Saves scenario.count items of scenario.valueSize characters with one
  // saveDBItems and loads them with one loadDBItems, `rounds` times; every
  // load must give back exactly the items saved.
  async benchStorage() {
    const count = scenario.count || 10000;
    const size = scenario.valueSize || 1024;
    const rounds = scenario.rounds || 5;
    const alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 {}:,\"";
    let seed = 1234;
    const items = {};
    const keys = [];
    for (let i = 0; i < count; ++i) {
      let value = "";
      for (let j = 0; j < size; ++j) {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        value += alphabet[seed % alphabet.length];
      }
      const key = "item/" + String(i).padStart(6, "0");
      keys.push(key);
      items[key] = value;
    }
    const initialized = await call("initialize");
    if (initialized.name !== "initializeDone")
      throw new Error("initialize answered " + initialized.name);
    const save = [], load = [];
    for (let round = 0; round < rounds; ++round) {
      let started = performance.now();
      const saved = await call("saveDBItems", items);
      save.push(performance.now() - started);
      if (saved.name !== "saveDBItemsDone")
        throw new Error("saveDBItems answered " + saved.name);
      started = performance.now();
      const loaded = await call("loadDBItems", keys);
      load.push(performance.now() - started);
      if (loaded.name !== "loadDBItemsDone")
        throw new Error("loadDBItems answered " + loaded.name);
      const data = loaded.data.data;
      if (Object.keys(data).length !== count || keys.some(k => data[k] !== items[k]))
        throw new Error("loadDBItems gave other items than were saved");
    }
    report({ step: "benchStorage", count, save, load });
    shell.exitApplication("bench-done", 0);
  }
});
