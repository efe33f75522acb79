// Calls that do not fit the bridge's methods: a missing or extra argument, a
// value of another kind than the method takes. Each is sent as the page
// sends any call, with a request id of its own when the first argument is
// "$uuid", and is reported with the first answer that carries its id, or
// none; every answer is counted per id, and answers without an id are kept.
"use strict";

Object.assign(scenarios, {
  async malformedCalls() {
    const counts = {};
    const withoutId = [];
    shell.invokeJSCall.connect((name, data) => {
      if (data && typeof data.uuid === "string")
        counts[data.uuid] = (counts[data.uuid] || 0) + 1;
      else
        withoutId.push({ name, data });
    });
    const results = [];
    for (const entry of scenario.calls || []) {
      const uuid = "bad-" + (++uuidCounter);
      const args = entry.args.map(a => (a === "$uuid" ? uuid : a));
      const answered = new Promise(resolve => pending.set(uuid, resolve));
      const timeout = new Promise(resolve => setTimeout(() => resolve(null), scenario.waitMs || 3000));
      shell[entry.method](...args);
      const answer = await Promise.race([answered, timeout]);
      pending.delete(uuid);
      results.push({ tag: entry.tag, uuid, answer });
    }
    // A well-formed call afterwards is answered as always; then a moment for
    // any second answer to arrive.
    const after = await call("loadDBItem", "after-malformed");
    await new Promise(resolve => setTimeout(resolve, 1000));
    report({ step: "malformed", results, counts, withoutId, after: after.name });
  }
});
