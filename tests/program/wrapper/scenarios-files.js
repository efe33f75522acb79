// Scenario of the page's files, file dialogs and devices. The test makes a
// tree of files (scenario.tree) and a file to copy (scenario.source), closes
// each file dialog as the user would, and reads the reports.
"use strict";

Object.assign(scenarios, {
  async files() {
    const tree = scenario.tree;
    report({ step: "rootPaths", answer: await call("fsContentsRootPath") });
    report({ step: "info", answer: await call("fsItemsInfo", {
      file: tree + "/a.txt", folder: tree + "/sub", dangling: tree + "/dangling", missing: tree + "/none.txt"
    }) });
    report({ step: "list", answer: await call("fsItemsList", {
      tree: { path: tree }, data: { path: tree + "/data" }, nopath: {}
    }) });
    report({ step: "copy", answer: await call("fsItemsCopy", {
      archive: { from: "/wrapper/wrapper/present.txt", to: "copied/present.txt", location: "local" },
      disk: { from: scenario.source, to: "disk-copy.bin" },
      emptyTo: { from: scenario.source, to: "" },
      leaves: { from: scenario.source, to: "../../escaped.bin", location: "local" }
    }) });
    report({ step: "delete", answer: await call("fsItemsDelete", {
      link: tree + "/linkdir", sub: tree + "/sub", missing: tree + "/none.txt"
    }) });

    // While a dialog is open the page is still answered.
    for (const method of ["getOpenFileName", "getSaveFileName"]) {
      const answer = call(method, "Choose a file", tree, "Text (*.txt)");
      report({ step: method + "Open" });
      report({ step: method + "Meanwhile", answer: await call("fsContentsRootPath") });
      report({ step: method + "Answer", answer: await answer });
    }

    report({ step: "usb", answer: await call("getUSBDevices") });
    report({ step: "mounted", answer: await call("getMountedDevices") });
    // Late or repeated answers would show up as events before this one.
    await call("finalize");
    report({ step: "filesDone" });
    shell.exitApplication("files-done", 0);
  },

  // One fsItemsCopy per case of scenario.copies ({name, item}), each followed
  // by another request, whose answer shows that the program is still free.
  async copyCases() {
    for (const copy of scenario.copies) {
      const answer = await call("fsItemsCopy", { [copy.name]: copy.item });
      report({ step: "copy-" + copy.name, answer, next: await call("fsContentsRootPath") });
    }
    shell.exitApplication("copies-done", 0);
  }
});
