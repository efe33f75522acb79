// Downloads through "shellInterface": the page fetches files from the test's
// server on 127.0.0.1 with downloadFile and cancels one with abortDownloadFile.
// Every answer and event of a download is collected under its uuid.
"use strict";

const downloadEvents = new Map();
const downloadWaiters = [];
let downloadsHooked = false;

function hookDownloads() {
  if (downloadsHooked)
    return;
  downloadsHooked = true;
  shell.invokeJSCall.connect((name, data) => {
    if (!name.startsWith("fileDownload") || !data || typeof data.uuid !== "string")
      return;
    if (!downloadEvents.has(data.uuid))
      downloadEvents.set(data.uuid, []);
    downloadEvents.get(data.uuid).push({ name, data });
    for (const waiter of downloadWaiters.slice())
      waiter();
  });
}

// Resolves with the events of `uuid` once one of them is named in `names`.
function downloadEventsUntil(uuid, names) {
  return new Promise(resolve => {
    const check = () => {
      const events = downloadEvents.get(uuid) || [];
      if (!events.some(event => names.includes(event.name)))
        return;
      downloadWaiters.splice(downloadWaiters.indexOf(check), 1);
      resolve(events);
    };
    downloadWaiters.push(check);
    check();
  });
}

const downloadEnds = ["fileDownloadFinish", "fileDownloadError"];

Object.assign(scenarios, {
  async download() {
    hookDownloads();
    const s = scenario;

    // A whole file, into a folder that does not exist yet.
    shell.downloadFile("dl-file", s.fileUrl, s.folder, "fetched.bin");
    report({ step: "file", events: await downloadEventsUntil("dl-file", downloadEnds) });

    // While one transfer runs another is refused; the abort ends the first.
    shell.downloadFile("dl-slow", s.stallUrl, s.folder, "slow.bin");
    await downloadEventsUntil("dl-slow", ["fileDownloadStart"].concat(downloadEnds));
    shell.downloadFile("dl-refused", s.fileUrl, s.folder, "refused.bin");
    const refused = await downloadEventsUntil("dl-refused", downloadEnds);
    shell.abortDownloadFile("ab-1");
    const abort = await downloadEventsUntil("ab-1", ["fileDownloadAbort"]);
    const slow = await downloadEventsUntil("dl-slow", downloadEnds);
    report({ step: "busy", refused, abort, slow });

    // A missing file on the server.
    shell.downloadFile("dl-missing", s.missingUrl, s.folder, "missing.bin");
    report({ step: "missing", events: await downloadEventsUntil("dl-missing", downloadEnds) });

    // An abort with nothing running is answered all the same.
    shell.abortDownloadFile("ab-2");
    report({ step: "idleAbort", events: await downloadEventsUntil("ab-2", ["fileDownloadAbort"]) });

    shell.exitApplication("exit", 0);
  },

  // One transfer to its end, whatever the end is.
  async downloadToEnd() {
    hookDownloads();
    shell.downloadFile("dl-one", scenario.url, scenario.folder, "one.bin");
    report({ step: "ended", events: await downloadEventsUntil("dl-one", downloadEnds) });
    shell.exitApplication("exit", 0);
  },

  // One transfer that the server never finishes: reported once it receives,
  // then left running for the test to end the program.
  async downloadAndWait() {
    hookDownloads();
    shell.downloadFile("dl-endless", scenario.stallUrl, scenario.folder, "endless.bin");
    report({ step: "receiving",
             events: await downloadEventsUntil("dl-endless", ["fileDownloadStart"].concat(downloadEnds)) });
  }
});
