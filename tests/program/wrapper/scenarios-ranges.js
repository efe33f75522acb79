// Scenarios of content requests with Range headers, and of one entry asked
// for many times at once. Each answer is reported by its status, its
// Content-Range, its length, the CRC-32 of its bytes and its first 16 bytes.
"use strict";

{
  const crcTable = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k)
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable[n] = c >>> 0;
  }

  const crc32 = bytes => {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i)
      c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ((c ^ 0xffffffff) >>> 0).toString(16).padStart(8, "0");
  };

  // Resolves always: a failed request as {ok: false}.
  const requestBytes = (url, range) => new Promise(resolve => {
    const xhr = new XMLHttpRequest();
    xhr.open("GET", url);
    xhr.responseType = "arraybuffer";
    if (range)
      xhr.setRequestHeader("Range", range);
    xhr.onload = () => {
      const bytes = new Uint8Array(xhr.response || new ArrayBuffer(0));
      resolve({ ok: true, status: xhr.status, contentRange: xhr.getResponseHeader("Content-Range") || "",
                size: bytes.length, crc: crc32(bytes),
                head: String.fromCharCode(...bytes.subarray(0, 16)) });
    };
    xhr.onerror = () => resolve({ ok: false, status: xhr.status });
    xhr.send();
  });

  Object.assign(scenarios, {
    // scenario.requests: [{url, range}], asked one after another; the answer
    // of request i is reported as step "range i".
    async ranges() {
      for (const [i, r] of scenario.requests.entries())
        report({ step: "range " + i, result: await requestBytes(r.url, r.range) });
    },

    // Asks scenario.url once, waits until the test has created the file named
    // "goFile", then asks it scenario.count times at once.
    async manyAtOnce() {
      report({ step: "first", result: await requestBytes(scenario.url) });
      while (!(await request("file://" + scenario.goFile)).ok)
        await new Promise(resolve => setTimeout(resolve, 100));
      const results = await Promise.all(Array.from({ length: scenario.count }, () => requestBytes(scenario.url)));
      report({ step: "many", results });
    },

    // Benchmark: scenario.entries [{url, size}] asked whole, for their last
    // 100 bytes and for 100 bytes in their middle, in scenario.rounds rounds
    // after one warm-up; times in ms. Ends the program.
    async benchRanges() {
      const timed = async (url, range, size) => {
        const started = performance.now();
        const r = await requestBytes(url, range);
        const ms = performance.now() - started;
        if (!r.ok || r.size !== size)
          throw new Error(url + " " + range + ": " + JSON.stringify(r));
        return ms;
      };
      const results = {};
      for (const entry of scenario.entries) {
        const half = Math.floor(entry.size / 2);
        const asks = {
          whole: ["", entry.size],
          last: ["bytes=-100", 100],
          middle: ["bytes=" + half + "-" + (half + 99), 100]
        };
        await timed(entry.url, "", entry.size);
        const times = { whole: [], last: [], middle: [] };
        for (let i = 0; i < (scenario.rounds || 5); ++i) {
          for (const [name, [range, size]] of Object.entries(asks))
            times[name].push(await timed(entry.url, range, size));
        }
        results[entry.url] = times;
      }
      report({ step: "benchRanges", results });
      shell.exitApplication("bench-done", 0);
    }
  });
}
