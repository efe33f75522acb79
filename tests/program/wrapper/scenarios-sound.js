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

// Pauses for `ms` milliseconds.
function sleep(ms) {
  return new Promise(resolve => setTimeout(resolve, ms));
}

// A generator of the same pseudo-random numbers in [0, 1) for a given seed.
function randomNumbers(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

Object.assign(scenarios, {
  async recording() {
    const events = recordingEvents();
    const has = (name, uuid) => events.some(e => e.name === name && e.uuid === uuid);
    const ended = uuid => has("recordAudioDone", uuid) || has("recordAudioError", uuid);
    const recorded = (uuid, ms) => until(() => events.some(e => e.uuid === uuid && e.duration >= ms), 5000);
    // Every recording the page asked for, in order.
    const issued = [];
    const record = (uuid, path) => {
      issued.push(uuid);
      shell.recordAudio(uuid, path || `rec/${uuid}.wav`);
    };
    // The answer to a stop, and its place among the events.
    const stop = async () => {
      const answer = await call("setAudioRecordStatus", { state: 0 });
      events.push({ name: "stopAnswered", answer: answer.name });
      return answer;
    };
    const answers = [];
    // Records `uuid` to rec/<uuid>.wav for half a second, then stops it.
    const recordBriefly = async uuid => {
      record(uuid);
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
      record("a");
      await recorded("a", 1000);
      // In one turn: a replacing recording, then a stop.
      record("b");
      answers.push(await stop());
      await until(() => ended("a") && ended("b"), 5000);
      // Long enough for a recording that started late to show.
      await sleep(1000);
      break;
    case "twoInOneTurn":
      record("a");
      record("b");
      await recorded("b", 500);
      answers.push(await stop());
      await until(() => ended("a") && ended("b"), 5000);
      break;
    case "afterFailure":
      record("missing", "nofolder/x.wav");
      await until(() => ended("missing"), 5000);
      await recordBriefly("next");
      break;
    case "pauseWhileWaiting":
      record("a");
      await recorded("a", 300);
      // "b" waits while "a" completes its file; it is paused and stopped in
      // the same turn. Whatever the pause answers, it starts nothing.
      record("b");
      {
        const paused = call("setAudioRecordStatus", { state: 2 });
        answers.push(await stop());
        await paused;
      }
      await until(() => ended("a") && ended("b"), 5000);
      await sleep(1000);
      break;
    case "storm": {
      // Recordings, stops, pauses and resumes in a fast, fixed random order,
      // some in one turn, some a few milliseconds apart.
      const random = randomNumbers(35);
      const calls = [];
      for (let i = 0; i < 500; ++i) {
        const pick = random();
        if (pick < 0.35)
          record("s" + i);
        else
          calls.push(call("setAudioRecordStatus", { state: pick < 0.6 ? 0 : pick < 0.8 ? 2 : 1 }));
        if (random() < 0.5)
          await sleep(Math.floor(random() * 30));
      }
      await Promise.all(calls);
      answers.push(await stop());
      await until(() => issued.every(ended), 30000);
      await sleep(1000);
      break;
    }
    case "endWhileRecording":
      record("end");
      await recorded("end", 500);
      break;
    }
    // Of a storm's status events only the states: all would make the report large.
    const kept = events.filter(e => e.name !== "audioRecordStatusChanged" || e.state !== undefined
                                    || scenario.recordingCase !== "storm");
    report({ step: "recording", events: kept, answers, issued, status: await call("audioRecordStatus") });
    if (scenario.exitCode !== undefined)
      shell.exitApplication("recording-done", scenario.exitCode);
  },

  // Many recordings one after another, of three kinds in turn: stopped once
  // started, replaced by the next once started, stopped at once. After the
  // first scenario.first and after all scenario.count recordings the page
  // reports "measure-<recordings made>" and waits until the test has created the file
  // "<goFile>-<recordings made>".
  async manyRecordings() {
    const events = recordingEvents();
    const has = (name, uuid) => events.some(e => e.name === name && e.uuid === uuid);
    const ended = uuid => has("recordAudioDone", uuid) || has("recordAudioError", uuid);
    const stop = () => call("setAudioRecordStatus", { state: 0 });
    report({ step: "initializePlugin", answer: await call("initializePlugin", "AudioRecorder", {}) });
    await call("setAudioRecordSettings", { container: "audio/x-wav", codec: "audio/x-raw" });
    const unanswered = [];
    const outcomes = {};
    let running = null;
    for (let i = 0; i < scenario.count; ++i) {
      const uuid = "m" + i;
      shell.recordAudio(uuid, `rec/${uuid}.wav`);
      if (running && !(await until(() => ended(running), 10000)))
        unanswered.push(running);
      running = null;
      const kind = i % 3;
      if (kind === 2) {
        await stop();
      } else {
        await until(() => has("recordAudioStarted", uuid) || ended(uuid), 10000);
        if (kind === 0)
          await stop();
        else
          running = uuid;
      }
      const made = i + 1;
      if (made === scenario.first || made === scenario.count) {
        if (running) {
          await stop();
          running = null;
        }
        if (!(await until(() => ended(uuid), 10000)))
          unanswered.push(uuid);
        report({ step: "measure-" + made });
        await waitForFile(scenario.goFile + "-" + made);
      }
    }
    for (const e of events) {
      if (e.name.startsWith("recordAudio"))
        outcomes[e.name] = (outcomes[e.name] || 0) + 1;
    }
    report({ step: "recordings", unanswered, outcomes });
    shell.exitApplication("recordings-done", 0);
  }
});
