// Sound scenario of the whole-program tests: plays a WAV file from the
// contents folder to its end, then records a short WAV file, reporting every
// answer and event of each as it arrives.
"use strict";

// Collects the events of one request id until one of `endNames` arrives.
function soundEvents(uuid, endNames, start) {
  return new Promise(resolve => {
    const events = [];
    const listener = (name, data) => {
      if (!data || data.uuid !== uuid)
        return;
      events.push({ name, data });
      if (endNames.includes(name)) {
        shell.invokeJSCall.disconnect(listener);
        resolve(events);
      }
    };
    shell.invokeJSCall.connect(listener);
    start();
  });
}

Object.assign(scenarios, {
  async sound() {
    const before = await call("mediaStatus");
    report({ step: "mediaStatus", answer: before });
    report({ step: "setMediaStatus", answer: await call("setMediaStatus", { volume: 80, notifyInterval: 200 }) });

    const played = await soundEvents("play-1", ["playMediaDone", "playMediaError"],
      () => shell.playMedia("play-1", scenario.media));
    report({ step: "played", events: played });

    report({ step: "initializePlugin", answer: await call("initializePlugin", "AudioRecorder", {}) });
    report({ step: "settings", answer: await call("setAudioRecordSettings",
      { container: "audio/x-wav", codec: "audio/x-raw" }) });
    report({ step: "readSettings", answer: await call("audioRecordSettings") });

    // Records until the recorder has reported half a second, then stops.
    let stopAnswer = null;
    const recorded = await soundEvents("rec-1", ["recordAudioDone", "recordAudioError"], () => {
      const watch = async (name, data) => {
        if (data && data.uuid === "rec-1" && name === "audioRecordStatusChanged"
            && data.duration >= 500 && !stopAnswer) {
          shell.invokeJSCall.disconnect(watch);
          stopAnswer = await call("setAudioRecordStatus", { state: 0 });
        }
      };
      shell.invokeJSCall.connect(watch);
      shell.recordAudio("rec-1", scenario.recording);
    });
    report({ step: "recorded", events: recorded, stop: stopAnswer });
    report({ step: "recordStatus", answer: await call("audioRecordStatus") });
    shell.exitApplication("sound-done", 0);
  }
});
