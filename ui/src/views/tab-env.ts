// The environment tab: extra variables, log options, the equivalent command and the reset to
// defaults.
import { invoke } from "../api";
import { confirm } from "../dialog-calls";
import { t } from "../i18n";
import { resetSettings } from "../settings-rules";
import {
  $,
  click,
  currentTabName,
  currentViewName,
  defineTab,
  type MsgPart,
  onAfterSave,
  page,
  saveNow,
  say,
  scheduleSave,
} from "../frame";
import { errorPart } from "../errors";

let previewSeq = 0;

// The command line the next Play would run, from the settings as they are now; only the newest
// answer is shown.
async function refreshPreview(): Promise<void> {
  const seq = ++previewSeq;
  let shown: MsgPart;
  let failed = false;
  try {
    shown = await invoke("launch_preview", { settings: page.settings });
  } catch (e) {
    shown = errorPart(e);
    failed = true;
  }
  if (seq === previewSeq) say("env-preview", shown, { error: failed });
}

function envVisible(): boolean {
  return currentViewName() === "advanced" && currentTabName() === "env";
}

async function resetDefaults(): Promise<void> {
  if (!(await confirm(t("settings.resetAsk"), { title: t("settings.reset"), kind: "warning" }))) return;
  page.settings = resetSettings(page.settings);
  scheduleSave();
  await saveNow();
  location.reload();
}

defineTab("env", {
  mount() {
    const extra = $<HTMLTextAreaElement>("set-extraEnv");
    // Saved as typed on every keystroke; the bound change handler saves it trimmed when the field
    // is left.
    extra.addEventListener("input", () => {
      page.settings.extraEnv = extra.value;
      scheduleSave();
    });
    click("env-reset", resetDefaults);
    onAfterSave(() => {
      if (envVisible()) void refreshPreview();
    });
  },
  render() {},
  enter() {
    void refreshPreview();
  },
});
