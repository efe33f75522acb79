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

// Scenario of a medium that plays an entry while the page copies the same
// entry: an <audio> element plays scenario.media; once it has its metadata
// the page copies scenario.from with fsItemsCopy (scenario.item), then seeks
// the element scenario.seeks times, each seek given scenario.seekWaitMs to
// finish, and asks the entry once more, as it did before playing.
Object.assign(scenarios, {
  async mediaWhileCopied() {
    const first = await request(scenario.media);
    const audio = new Audio();
    const event = (name, ms) => new Promise(resolve => {
      const timer = setTimeout(() => resolve(false), ms);
      audio.addEventListener(name, () => { clearTimeout(timer); resolve(true); }, { once: true });
    });
    const loaded = event("loadedmetadata", 30000);
    audio.preload = "auto";
    audio.src = scenario.media;
    if (!(await loaded)) {
      report({ step: "mediaWhileCopied", error: "no metadata", code: audio.error && audio.error.code });
      return;
    }
    audio.play().catch(() => {});
    const copy = await call("fsItemsCopy", { mine: scenario.item });
    let finished = 0;
    for (let i = 0; i < scenario.seeks; ++i) {
      const seeked = event("seeked", scenario.seekWaitMs);
      // Spread over the whole medium, out of order.
      audio.currentTime = ((i * 37) % scenario.seeks) / scenario.seeks * audio.duration;
      if (await seeked)
        finished += 1;
    }
    const again = await request(scenario.media);
    report({ step: "mediaWhileCopied", duration: audio.duration, finished, copy, first, again,
             error: audio.error && audio.error.code });
  }
});
