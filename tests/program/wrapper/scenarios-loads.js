// Scenarios around page loads: a navigation that never commits (the server
// answers late with 204 or a download), a reload while links are handed over,
// a reload inside a storage transaction.
"use strict";

// How many times this tab's page has loaded the current scenario (1 first).
function pageLife() {
  const life = Number(sessionStorage.getItem("pageLife") || "0") + 1;
  sessionStorage.setItem("pageLife", String(life));
  return life;
}

// Reloads the page; the reloaded page opens its channel only after `delayMs`.
function reloadWithChannelDelay(delayMs) {
  sessionStorage.setItem("channelDelayMs", String(delayMs));
  location.reload();
}

function pause(ms) {
  return new Promise(resolve => setTimeout(resolve, ms));
}

Object.assign(scenarios, {
  // Sends the view to scenario.url (answered late, never committed) and
  // stores an item every 200 ms meanwhile; reports every answer, then the
  // keys that the storage holds.
  async callsWhileLeaving() {
    await call("initialize");
    const href = location.href;
    location.href = scenario.url;
    const answers = [];
    const calls = [];
    for (let i = 0; i < scenario.count; ++i) {
      calls.push(call("saveDBItem", "pending-" + i, "value " + i).then(answer => answers.push(answer)));
      await pause(200);
    }
    await Promise.race([Promise.all(calls), pause(15000)]);
    const keys = await Promise.race([call("getDBKeys", "pending-"), pause(5000)]);
    report({ step: "leavingCalls", sameHref: location.href === href,
             answers: answers.map(answer => answer.name + " " + answer.data.uuid), keys });
  },

  // Sends the view to scenario.url (answered late, never committed) and
  // waits for the window's close, which the harness answers.
  async closeWhileLeaving() {
    await call("initialize");
    location.href = scenario.url;
    report({ step: "leavingForClose" });
  },

  // Listens for links, opens a transaction and stores "tx-0" in it, sends
  // the view to scenario.url (answered late, never committed) and stores an
  // item every 200 ms meanwhile; after a second it routes inside the page
  // (scenario.route: "pushState", "replaceState" or "hash") and reports
  // "routed". Then it commits and reports every answer.
  async routeWhileLeaving() {
    await call("initialize");
    await call("initializePlugin", "Application", {});
    const opened = await call("dbTransaction");
    const first = await call("saveDBItem", "tx-0", "before leaving");
    location.href = scenario.url;
    const answers = [first];
    const calls = [];
    for (let i = 0; i < scenario.count; ++i) {
      if (i === 5) {
        if (scenario.route === "pushState")
          history.pushState({ view: "pushed" }, "", location.pathname + location.search + "&view=pushed");
        else if (scenario.route === "replaceState")
          history.replaceState({ view: "replaced" }, "", location.pathname + location.search + "&view=replaced");
        else
          location.hash = "#routed";
        report({ step: "routed", href: location.href });
      }
      calls.push(call("saveDBItem", "routed-" + i, "value " + i).then(answer => answers.push(answer)));
      await pause(200);
    }
    await Promise.race([Promise.all(calls), pause(15000)]);
    const commit = await Promise.race([call("dbCommit"), pause(5000)]);
    report({ step: "routeCalls", opened: opened.name, commit: commit ? commit.name : "none",
             answers: answers.map(answer => answer.name + " " + answer.data.uuid) });
  },

  // Sends the view to scenario.url, whose server never answers, and reads an
  // item every 500 ms meanwhile, scenario.count times; reports how long each
  // answer took (-1: none within 5 s). The window's close, which the harness
  // answers, may come at any time.
  async callsWhileSilent() {
    await call("initialize");
    await call("saveDBItem", "silent", "stored");
    location.href = scenario.url;
    report({ step: "silentLeaving" });
    const waits = [];
    const calls = [];
    for (let i = 0; i < scenario.count; ++i) {
      const started = performance.now();
      calls.push(Promise.race([call("loadDBItem", "silent"), pause(5000)]).then(answer => {
        waits[i] = answer && answer.name === "loadDBItemDone" ? Math.round(performance.now() - started) : -1;
      }));
      await pause(500);
    }
    await Promise.all(calls);
    report({ step: "silentCalls", waits });
  },

  // The first page starts a request that answers late (scenario.kind:
  // "dialog", a file dialog that the test closes, or "download" from
  // scenario.downloadUrl), then reloads; the new page records everything the
  // bridge sends it. With scenario.reuse it makes a request of the same kind
  // under the old request's uuid. It reports what it received once the
  // address scenario.goUrl answers.
  async requestAcrossReload() {
    if (pageLife() === 1) {
      await call("initialize");
      const uuid = "old-" + (++uuidCounter);
      sessionStorage.setItem("oldUuid", uuid);
      const started = new Promise(resolve => shell.invokeJSCall.connect((name, data) => {
        if (data && data.uuid === uuid) resolve();
      }));
      if (scenario.kind === "dialog") {
        shell.getOpenFileName(uuid, "Old page", scenario.folder, "Text (*.txt)");
        report({ step: "oldRequest", uuid });
        await pause(1500);
      } else {
        shell.downloadFile(uuid, scenario.downloadUrl, scenario.folder, "old.bin");
        await started;
        report({ step: "oldRequest", uuid });
      }
      location.reload();
      return;
    }
    const uuid = sessionStorage.getItem("oldUuid");
    const received = [];
    shell.invokeJSCall.connect((name, data) => received.push({ name, uuid: data ? data.uuid : undefined,
                                                               code: data ? data.code : undefined }));
    await call("initialize");
    if (scenario.reuse) {
      if (scenario.kind === "dialog")
        shell.getOpenFileName(uuid, "New page", scenario.folder, "Text (*.txt)");
      else
        shell.downloadFile(uuid, scenario.downloadUrl, scenario.folder, "new.bin");
    }
    report({ step: "newPage", uuid });
    while ((await request(scenario.goUrl)).status !== 200)
      await pause(100);
    report({ step: "newPageReceived", received: received.filter(message => message.uuid === uuid) });
  },

  // Initialises the Application plugin; once a link arrived, reloads, the
  // new page opening its channel a second later, up to scenario.reloads times.
  async linksAcrossReloads() {
    const life = pageLife();
    shell.invokeJSCall.connect(name => {
      if (name === "applicationEvent" && life <= scenario.reloads)
        reloadWithChannelDelay(1000);
    });
    report({ step: "linksListening", life, answer: await call("initializePlugin", "Application", {}) });
  },

  // Opens a transaction and reloads; the new page does not initialise the
  // storage again, writes in each way, then opens a transaction of its own,
  // writes in it and rolls it back, and reports; with scenario.exit it ends
  // the program itself.
  async transactionAcrossReload() {
    if (pageLife() === 1) {
      await call("initialize");
      report({ step: "opened", answer: await call("dbTransaction") });
      await call("saveDBItem", "inside-old", "rolled back");
      location.reload();
      return;
    }
    const answers = [
      await call("saveDBItem", "after-1", "one"),
      await call("saveDBItems", { "after-2": "two", "after-3": "three" }),
      await call("dbSql", "CREATE TABLE IF NOT EXISTS notes (v TEXT)", []),
      await call("dbSql", "INSERT INTO notes (v) VALUES (?)", ["after reload"]),
      await call("dbTransaction"),
      await call("saveDBItem", "after-rolled-back", "four"),
      await call("dbRollback")
    ];
    report({ step: "written", answers: answers.map(answer => answer.name) });
    if (scenario.exit)
      shell.exitApplication("exit-after-reload", 0);
  }
});
