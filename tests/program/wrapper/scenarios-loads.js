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
