// Calls and answers at the edge of what the channel carries. Each call of
// scenario.calls is sent with a request id of its own ("$uuid" in its
// arguments) and reported with its first answer, or none within
// scenario.waitMs; texts longer than 64 characters are reported by length.
// A text too large for the scenario file is written in it as
// {"$text": "a", "length": n, "suffix": "x"}: n times "a", then "x".
"use strict";

(function () {
  function summary(value) {
    if (typeof value === "string")
      return value.length > 64 ? { length: value.length, head: value.slice(0, 8), tail: value.slice(-8) } : value;
    if (Array.isArray(value)) return value.map(summary);
    if (value && typeof value === "object") {
      const out = {};
      for (const key of Object.keys(value)) out[key] = summary(value[key]);
      return out;
    }
    return value;
  }

  function expand(value) {
    if (Array.isArray(value)) return value.map(expand);
    if (value && typeof value === "object") {
      if (typeof value.$text === "string")
        return value.$text.repeat(value.length) + (value.suffix || "");
      const out = {};
      for (const key of Object.keys(value)) out[key] = expand(value[key]);
      return out;
    }
    return value;
  }

  Object.assign(scenarios, {
    async largeAnswers() {
      for (const entry of scenario.calls || []) {
        const uuid = "large-" + (++uuidCounter);
        const args = entry.args.map(a => (a === "$uuid" ? uuid : expand(a)));
        const answered = new Promise(resolve => pending.set(uuid, resolve));
        const timeout = new Promise(resolve => setTimeout(() => resolve(null), scenario.waitMs || 60000));
        shell[entry.method](...args);
        const answer = await Promise.race([answered, timeout]);
        pending.delete(uuid);
        report({ step: "large", tag: entry.tag, uuid,
                 answer: answer && { name: answer.name, data: summary(answer.data) } });
      }
      report({ step: "largeDone" });
    }
  });
})();
