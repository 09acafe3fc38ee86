// The environment tab: extra variables, log options, the equivalent command and the reset to
// defaults.
import { invoke } from "../api";
import { confirm } from "../bridge";
import { t } from "../i18n";
import { resetSettings } from "../settings-rules";
import {
  $,
  cancelPendingSave,
  click,
  currentTabName,
  currentViewName,
  defineTab,
  errorText,
  onAfterSave,
  page,
  scheduleSave,
} from "../shell";

let previewSeq = 0;

// The command line the next Play would run, from the settings as they are now; only the newest
// answer is shown.
async function refreshPreview(): Promise<void> {
  const seq = ++previewSeq;
  let text: string;
  try {
    text = await invoke("launch_preview", { settings: page.settings });
  } catch (e) {
    text = errorText(e);
  }
  if (seq === previewSeq) $("env-preview").textContent = text;
}

function envVisible(): boolean {
  return currentViewName() === "advanced" && currentTabName() === "env";
}

async function resetDefaults(): Promise<void> {
  if (!(await confirm(t("settings.resetAsk"), { title: t("settings.reset"), kind: "warning" }))) return;
  cancelPendingSave();
  page.settings = resetSettings(page.settings);
  try {
    await invoke("save_settings", { settings: page.settings });
  } finally {
    location.reload();
  }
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
