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

// Recordings that end in unusual ways (scenario.recordingCase). Every
// recording event is kept in order of arrival; the page reports them with the
// answers to its settings and the recorder's state at the end, then ends the
// program (scenario.exitCode), or leaves that to the test while it records
// (scenario.endWhileRecording).
function recordingEvents() {
  const events = [];
  shell.invokeJSCall.connect((name, data) => {
    if (/^(recordAudio|audioRecordStatusChanged)/.test(name))
      events.push({ name, uuid: data ? data.uuid : null,
                    outputLocation: data ? data.outputLocation : undefined,
                    state: data ? data.state : undefined, duration: data ? data.duration : undefined });
  });
  return events;
}

// Resolves once `test` holds, or after `ms` milliseconds (false then).
function until(test, ms) {
  return new Promise(resolve => {
    const started = performance.now();
    const check = () => {
      if (test()) resolve(true);
      else if (performance.now() - started > ms) resolve(false);
      else setTimeout(check, 20);
    };
    check();
  });
}

Object.assign(scenarios, {
  async recording() {
    const events = recordingEvents();
    const has = (name, uuid) => events.some(e => e.name === name && e.uuid === uuid);
    const ended = uuid => has("recordAudioDone", uuid) || has("recordAudioError", uuid);
    const recorded = (uuid, ms) => until(() => events.some(e => e.uuid === uuid && e.duration >= ms), 5000);
    // The answer to a stop, and its place among the events.
    const stop = async () => {
      const answer = await call("setAudioRecordStatus", { state: 0 });
      events.push({ name: "stopAnswered", answer: answer.name });
      return answer;
    };
    const answers = [];
    // Records `uuid` to rec/<uuid>.wav for half a second, then stops it.
    const recordBriefly = async uuid => {
      shell.recordAudio(uuid, `rec/${uuid}.wav`);
      await recorded(uuid, 500);
      answers.push(await stop());
      await until(() => ended(uuid), 5000);
    };

    report({ step: "initializePlugin", answer: await call("initializePlugin", "AudioRecorder", {}) });
    answers.push(await call("setAudioRecordSettings", { container: "audio/x-wav", codec: "audio/x-raw" }));

    switch (scenario.recordingCase) {
    case "absurdSettings":
      for (const value of scenario.refused)
        answers.push(await call("setAudioRecordSettings", value));
      await recordBriefly("kept");
      break;
    case "stopAfterReplacing":
      shell.recordAudio("a", "rec/a.wav");
      await recorded("a", 1000);
      // In one turn: a replacing recording, then a stop.
      shell.recordAudio("b", "rec/b.wav");
      answers.push(await stop());
      await until(() => ended("a") && ended("b"), 5000);
      // Long enough for a recording that started late to show.
      await new Promise(resolve => setTimeout(resolve, 1000));
      break;
    case "twoInOneTurn":
      shell.recordAudio("a", "rec/a.wav");
      shell.recordAudio("b", "rec/b.wav");
      await recorded("b", 500);
      answers.push(await stop());
      await until(() => ended("a") && ended("b"), 5000);
      break;
    case "afterFailure":
      shell.recordAudio("missing", "nofolder/x.wav");
      await until(() => ended("missing"), 5000);
      await recordBriefly("next");
      break;
    case "endWhileRecording":
      shell.recordAudio("end", "rec/end.wav");
      await recorded("end", 500);
      break;
    }
    report({ step: "recording", events, answers, status: await call("audioRecordStatus") });
    if (scenario.exitCode !== undefined)
      shell.exitApplication("recording-done", scenario.exitCode);
  }
});
