// Scenario of the copies the program makes: a media file that the page plays
// (scenario.media, served from a copy on disk) and the copies that the test
// names in scenario.items, made through fsItemsCopy. Then it waits for the
// test, which examines, kills and starts the program again.
"use strict";

Object.assign(scenarios, {
  async copies() {
    const media = scenario.media ? await request(scenario.media) : null;
    const copy = await call("fsItemsCopy", scenario.items || {});
    report({ step: "copies", media, copy });
  }
});
