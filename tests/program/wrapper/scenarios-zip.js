// Whole-program scenario of the zip services: unpacks an archive through
// "archiveUnzip" (with a refused second unzip and an abort), then runs each
// zip job once and reports every answer. The files live in scenario.work.
"use strict";

(function () {
  // Every event of the requests made here, by uuid, in the order of arrival.
  const byUuid = new Map();
  const waiters = [];
  let hooked = false;

  function hook() {
    if (hooked) return;
    hooked = true;
    shell.invokeJSCall.connect((name, data) => {
      const uuid = data && data.uuid;
      if (typeof uuid !== "string" || !uuid.startsWith("zip-")) return;
      if (!byUuid.has(uuid)) byUuid.set(uuid, []);
      byUuid.get(uuid).push({ name, data });
      for (const w of waiters.slice()) w();
    });
  }

  // Resolves with the events of `uuid` once one of them is named in `last`.
  function eventsUntil(uuid, last) {
    return new Promise(resolve => {
      const check = () => {
        const events = byUuid.get(uuid) || [];
        if (events.some(e => last.includes(e.name))) {
          waiters.splice(waiters.indexOf(check), 1);
          resolve(events);
        }
      };
      waiters.push(check);
      check();
    });
  }

  let counter = 0;
  function job(method, ...args) {
    const uuid = "zip-" + method + "-" + (++counter);
    const answer = eventsUntil(uuid, [method + "Done", method + "Fail", "zipListContentsDone", "zipListContentsFail"]);
    shell[method](uuid, ...args);
    return answer.then(events => events);
  }

  Object.assign(scenarios, {
    async zip() {
      hook();
      const w = scenario.work;
      const unzipEnd = ["archiveUnzipFinish", "archiveUnzipError"];

      // A whole archive.
      shell.archiveUnzip("zip-unzip-1", w + "/small.zip", w + "/unpacked");
      report({ step: "unzip", events: await eventsUntil("zip-unzip-1", unzipEnd) });

      // A long run, a second unzip while it runs, and an abort.
      shell.archiveUnzip("zip-unzip-2", w + "/large.zip", w + "/large");
      shell.archiveUnzip("zip-unzip-3", w + "/small.zip", w + "/never");
      shell.abortArchiveUnzip("zip-abort-1");
      const busy = await eventsUntil("zip-unzip-3", unzipEnd);
      const aborted = await eventsUntil("zip-unzip-2", unzipEnd);
      report({ step: "unzipAbort", busy, aborted, abort: byUuid.get("zip-abort-1") || [] });

      report({ step: "zipAddFiles", events: await job("zipAddFiles", w + "/made.zip", "Create", {
        a: { type: "raw", path: "text/hello.txt", data: "hello ✓ wörld" },
        b: { type: "path", path: "copy.bin", data: w + "/binary.bin" },
        c: { type: "RAW", path: "bad.txt", data: "x" }
      }) });
      report({ step: "zipCompressDirectory", events: await job("zipCompressDirectory", w + "/packed.zip", w + "/folder") });
      report({ step: "zipListContents", events: await job("zipListContents", w + "/made.zip") });
      report({ step: "zipReadFiles", events: await job("zipReadFiles", w + "/made.zip",
        { text: "text/hello.txt", binary: "copy.bin", missing: "none.txt" }) });
      report({ step: "zipExtractFiles", events: await job("zipExtractFiles", w + "/made.zip", {
        one: { source: "copy.bin", target: w + "/extracted/copy.bin" },
        two: { source: "", target: w + "/extracted/none" }
      }) });
      shell.exitApplication("zip-exit", 0);
    }
  });
})();
