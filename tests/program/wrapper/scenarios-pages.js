// Scenarios of the pages the bridge serves: leaving the wrapper for a page
// of elsewhere and coming back, a frame of another origin, and a request
// whose archive entry cannot be read.
"use strict";

function cameBack() {
  const entry = performance.getEntriesByType("navigation")[0];
  return entry ? entry.type === "back_forward" : performance.navigation.type === 2;
}

Object.assign(scenarios, {
  // Opens the storage, stores an item (and may start a download) and goes to
  // scenario.url; that page
  // comes back with history.back(), and the wrapper's page reports a call's
  // answer and the item, read from the storage it opened before leaving.
  async leaveAndReturn() {
    if (cameBack()) {
      report({ step: "returned", answer: await call("fsContentsRootPath"),
               stored: await call("loadDBItem", "left") });
      return;
    }
    await call("initialize");
    report({ step: "leaving", answer: await call("saveDBItem", "left", "before leaving") });
    // With scenario.downloadUrl, a download whose progress keeps coming is
    // under way when the page leaves.
    if (scenario.downloadUrl) {
      const progressing = new Promise(resolve => shell.invokeJSCall.connect(name => {
        if (name === "fileDownloadProgress") resolve();
      }));
      shell.downloadFile("dl-leaving", scenario.downloadUrl, scenario.downloadFolder, "leaving.bin");
      await progressing;
    }
    location.href = scenario.url;
  },

  // Embeds the page scenario.url in a frame.
  async frame() {
    const frame = document.createElement("iframe");
    frame.src = scenario.url;
    document.body.appendChild(frame);
    report({ step: "frameAdded" });
  },

  // Copies the archive entry scenario.from out of the archive.
  async copyEntry() {
    report({ step: "copying" });
    report({ step: "copied", answer: await call("fsItemsCopy", {
      entry: { from: scenario.from, to: "entry-copy.bin", location: "local" }
    }) });
  }
});
