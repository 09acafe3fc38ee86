// The game view: the disc, the console language, the movies, the sound and the play folder (the
// saves panel below them is a module of its own).
import { invoke, optional } from "../api";
import { confirm, pickPath } from "../dialog-calls";
import { mountFlow, pickDiscFolder } from "../disc";
import { shortenPath } from "../format";
import { reveal } from "../host";
import { t } from "../i18n";
import { checkPaths, renderPathMark } from "../path-marks";
import { enterSaves, mountSaves, renderSaves } from "../saves-panel";
import { applyDependenciesIn, buildConsoleLanguages, registerSliderFormatters } from "../settings-dom";
import { $, click, defineView, sayError, onDependencies, onLanguage, page, refreshControls, refreshStatus, renderAll, scheduleSave, say } from "../frame";

function renderDisc(): void {
  const st = page.status;
  const disc = st?.disc;
  const path = $("disc-path");
  path.textContent = disc?.root ? shortenPath(disc.root) : t("disc.none");
  path.title = disc?.root ?? "";
  const pill = $("disc-pill");
  if (disc?.root && disc.ours) {
    pill.className = "pill ok";
    pill.textContent = [disc.titleId, disc.appVer].filter((s) => s).join(" ");
  } else if (disc?.root) {
    pill.className = "pill bad";
    pill.textContent = t("disc.notOurs");
  } else {
    pill.className = "pill warn";
    pill.textContent = t("disc.notMounted");
  }
  const remembered = typeof page.settings.discImage === "string" ? page.settings.discImage : "";
  $("disc-image").textContent = disc?.image
    ? t("disc.fromImage", { img: shortenPath(disc.image) })
    : remembered
      ? t("disc.imageRemembered", { img: shortenPath(remembered) })
      : "";
  $("disc-eject").hidden = !disc?.image;
}

function renderPlayFolder(): void {
  const st = page.status;
  $("play-hdd").textContent = st ? t(st.firstBoot ? "play.hddPending" : "play.hddDone") : "";
}

async function eject(): Promise<void> {
  if (!(await confirm(t("disc.ejectAsk"), { title: t("disc.eject"), kind: "info" }))) return;
  try {
    await invoke("eject_disc");
    say("disc-msg", { key: "disc.ejected" });
  } catch (e) {
    sayError("disc-msg", e);
  }
  await refreshStatus();
}

// Forgets the chosen folder so that the launcher looks for a mounted disc again.
function findMounted(): void {
  page.settings.discPath = "";
  scheduleSave(async () => {
    await refreshStatus();
    const root = page.status?.disc.root;
    say("disc-msg", root ? { key: "disc.found", values: { dir: root } } : { key: "disc.notFound" });
  });
}

// The movie libraries' fields and the marks beside them when a path names no file.
const LIBRARIES = [
  { key: "ffmpegAvcodec", mark: "avcodec-mark" },
  { key: "ffmpegAvutil", mark: "avutil-mark" },
] as const;

function renderLibraries(): void {
  for (const lib of LIBRARIES) renderPathMark($(lib.mark), page.settings[lib.key]);
}

// Asked on entering the view and after a path is chosen, typed or cleared.
async function checkLibraries(): Promise<void> {
  await checkPaths(LIBRARIES.map((lib) => page.settings[lib.key]));
  renderLibraries();
}

async function pickLibrary(key: "ffmpegAvcodec" | "ffmpegAvutil", name: string): Promise<void> {
  const path = await pickPath({ title: name, defaultPath: "/opt/homebrew/lib", filters: [{ name: "dylib", extensions: ["dylib"] }] });
  if (!path) return;
  page.settings[key] = path;
  refreshControls();
  scheduleSave();
  await checkLibraries();
}

async function pickPlayFolder(): Promise<void> {
  const dir = await pickPath({ title: t("sec.play"), directory: true, defaultPath: page.status?.playDir });
  if (!dir) return;
  page.settings.playDir = dir;
  refreshControls();
  scheduleSave(() => void refreshStatus());
}

// The disc as it is now (a disc may have been mounted or ejected outside the launcher).
async function loadDisc(): Promise<void> {
  const disc = await optional("disc_status");
  if (disc && page.status) {
    page.status.disc = disc;
    renderAll();
  }
}

defineView("game", {
  mount() {
    registerSliderFormatters();
    const lang = $<HTMLSelectElement>("set-gameLang");
    buildConsoleLanguages(lang);
    onLanguage(() => buildConsoleLanguages(lang));
    applyDependenciesIn($("view-game"));
    click("disc-mount", mountFlow);
    click("disc-eject", eject);
    click("disc-folder", pickDiscFolder);
    click("disc-auto", findMounted);
    click("avcodec-pick", () => pickLibrary("ffmpegAvcodec", "libavcodec"));
    click("avutil-pick", () => pickLibrary("ffmpegAvutil", "libavutil"));
    // A typed path: the field's own value is asked about (the binding, which stores it, may run
    // after this listener); the marks are drawn once the answer is in and the value stored.
    for (const lib of LIBRARIES) {
      const field = $<HTMLInputElement>(`set-${lib.key}`);
      field.addEventListener("change", () => void checkPaths([field.value]).then(renderLibraries));
    }
    onDependencies(renderLibraries);
    click("play-pick", pickPlayFolder);
    click("play-show", () => reveal(page.status?.playDir, "play-msg"));
    mountSaves();
  },
  render() {
    renderDisc();
    renderPlayFolder();
    renderSaves();
  },
  enter() {
    void loadDisc();
    void checkLibraries();
    enterSaves();
  },
});
