// The first page: proves the bridge end to end. It loads the settings, shows them, saves a change
// and lists the events the back end sends. The real views replace it.
import { connectEvents, invoke, listen, transport } from "./bridge";

type Settings = Record<string, unknown>;

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

function showError(text: unknown): void {
  const el = $("error");
  el.textContent = String(text);
  el.hidden = false;
}

function render(settings: Settings): void {
  const body = $<HTMLTableElement>("settings").tBodies[0];
  body.replaceChildren();
  for (const [key, value] of Object.entries(settings)) {
    const row = body.insertRow();
    row.insertCell().textContent = key;
    row.insertCell().textContent = JSON.stringify(value);
  }
  $("count").textContent = `(${Object.keys(settings).length})`;
  $<HTMLSelectElement>("uiLang").value = settings.uiLang === "en" ? "en" : "pt-BR";
  document.documentElement.lang = settings.uiLang === "en" ? "en" : "pt-BR";
}

async function start(): Promise<void> {
  $("transport").textContent = transport() === "window" ? "native window" : "browser";
  window.addEventListener("error", (e) => {
    invoke("frontend_log", { message: `${e.message} at ${e.filename}:${e.lineno}` }).catch(() => {});
  });
  connectEvents();
  for (const name of ["game-exit", "report-changed", "setup-line", "setup-exit", "rebuild-line", "rebuild-exit"]) {
    listen(name, (payload) => {
      const li = document.createElement("li");
      li.textContent = `${name} ${JSON.stringify(payload)}`;
      $("events").append(li);
    });
  }
  let settings: Settings;
  try {
    settings = await invoke<Settings>("get_settings");
  } catch (e) {
    showError(e);
    return;
  }
  render(settings);
  document.body.dataset.ready = "1";
  invoke("frontend_log", { message: `page ready: ${Object.keys(settings).length} settings` }).catch(() => {});

  let savedTimer: number | undefined;
  $<HTMLSelectElement>("uiLang").addEventListener("change", async (e) => {
    settings.uiLang = (e.target as HTMLSelectElement).value;
    try {
      await invoke("save_settings", { settings });
      settings = await invoke<Settings>("get_settings");
      render(settings);
      const saved = $("saved");
      saved.hidden = false;
      clearTimeout(savedTimer);
      savedTimer = window.setTimeout(() => (saved.hidden = true), 1200);
    } catch (err) {
      showError(err);
    }
  });
}

start().catch((e) => showError(e));
