// Whole-program scenario of the barcode camera: initialises the camera plugin
// (with another request sent right after it) and again, sets the scene's
// text, starts the camera, waits until the test has looked at the window (the
// file "goFile" exists, when the scenario names one), stops the camera twice
// and, with "exitAtEnd", ends the program.
"use strict";

Object.assign(scenarios, {
  async camera() {
    const waitForFile = async path => {
      while (!(await request("file://" + path)).ok)
        await new Promise(resolve => setTimeout(resolve, 100));
    };
    // The camera plugin comes up while the page goes on: a request sent right
    // after it is answered meanwhile, and the page keeps getting frames.
    // Milliseconds from sending to each answer and the longest time between
    // two animation frames meanwhile go into the report, for measurements.
    const sent = performance.now();
    const order = [];
    const timed = promise => promise.then(answer => {
      order.push(answer.name);
      return { answer, ms: performance.now() - sent };
    });
    let initialising = true;
    let lastFrame = sent;
    let longestFrameGapMs = 0;
    const frame = now => {
      longestFrameGapMs = Math.max(longestFrameGapMs, now - lastFrame);
      lastFrame = now;
      if (initialising)
        requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const init = timed(call("initializePlugin", "Camera", {}));
    const meanwhile = timed(call("loadDBItem", "never-stored"));
    const initAnswer = await init;
    initialising = false;
    longestFrameGapMs = Math.max(longestFrameGapMs, performance.now() - lastFrame);
    const meanwhileAnswer = await meanwhile;
    report({ step: "initCamera", answer: initAnswer.answer, ms: initAnswer.ms, order, longestFrameGapMs });
    report({ step: "meanwhile", answer: meanwhileAnswer.answer, ms: meanwhileAnswer.ms });
    report({ step: "initCameraAgain", answer: await call("initializePlugin", "Camera", {}) });
    report({ step: "text", answer: await call("setCameraText", "Hold the parcel's label in front of the camera") });
    report({ step: "start", answer: await call("startCamera") });
    if (scenario.goFile)
      await waitForFile(scenario.goFile);
    report({ step: "stop", answer: await call("stopCamera") });
    report({ step: "stopAgain", answer: await call("stopCamera") });
    if (scenario.exitAtEnd)
      shell.exitApplication("camera-done", 0);
  }
});
