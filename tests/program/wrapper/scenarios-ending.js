// Ending scenario of the whole-program tests: leaves the program with a media
// entry's temporary copy and a recording under way, for the test to end it.
"use strict";

Object.assign(scenarios, {
  async ending() {
    report({ step: "media", result: await request("media/sound.wav") });
    report({ step: "initializePlugin", answer: await call("initializePlugin", "AudioRecorder", {}) });
    report({ step: "settings", answer: await call("setAudioRecordSettings",
      { container: "audio/x-wav", codec: "audio/x-raw" }) });
    let heard = 0;
    shell.invokeJSCall.connect((name, data) => {
      if (data && data.uuid === "end" && name === "audioRecordStatusChanged" && data.duration >= 500 && !heard++)
        report({ step: "recording", data });
    });
    shell.recordAudio("end", scenario.recording);
  }
});
