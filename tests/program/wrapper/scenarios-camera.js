// Whole-program scenario of the barcode camera: initialises the camera plugin
// twice, sets the scene's text, starts the camera, waits for a scanned code
// (when the scenario says a camera shows one), waits until the test has looked
// at the window (the file "goFile" exists), stops the camera and, with
// "afterStop", waits for "doneFile" before it ends.
"use strict";

Object.assign(scenarios, {
  async camera() {
    const waitForFile = async path => {
      while (!(await request("file://" + path)).ok)
        await new Promise(resolve => setTimeout(resolve, 100));
    };
    report({ step: "initCamera", answer: await call("initializePlugin", "Camera", {}) });
    report({ step: "initCameraAgain", answer: await call("initializePlugin", "Camera", {}) });
    report({ step: "text", answer: await call("setCameraText", "Hold the parcel's label in front of the camera") });
    report({ step: "start", answer: await call("startCamera") });
    if (scenario.goFile)
      await waitForFile(scenario.goFile);
    report({ step: "stop", answer: await call("stopCamera") });
    report({ step: "stopAgain", answer: await call("stopCamera") });
  }
});
