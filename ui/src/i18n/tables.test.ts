// Both text tables against the list of every key the page uses, grouped by prefix.
import { describe, expect, it } from "vitest";
import { en } from "./en";
import { ptBR } from "./pt-BR";

const KEYS_BY_PREFIX: Record<string, string> = {
  app: "lang",
  nav: "home graphics performance game controls advanced",
  ui: "autosave autosaveHint appliesNext pick show experimental",
  settings: [
    "saved off windowSize windowSizeHint windowSizeDefault windowMode windowModeHint windowed",
    "fullscreenMac borderless screen screenMain screenMissing screenHint vsync vsyncHint",
    "resScale resScaleHint resScaleNative upscale upscaleOff upscaleHint vibrance vibranceHint",
    "contrast contrastHint vignette vignetteHint grain grainHint lut lutHint lutPick lutClear",
    "lutNone lutStrength gameIcon gameIconHint finderIconSet finderIconUnset finderIconHint",
    "finderIconDone finderIconFailed preset presetHint presetCustom presetNative presetBalanced",
    "presetQuality aa aaHint sharpen sharpenHint aniso anisoHint gamma gammaHint gammaValue",
    "vcache vcacheHint vcacheSplit vcacheSplitHint bindChanged bindChangedHint shaderCache",
    "shaderAsync shaderAsyncHint shaderJobs shaderJobsHint shaderJobsDefault shaderSyncHit",
    "shaderSyncHitHint syncHit2 syncHit1 syncHit0 frameClock frameClockHint frameClockDefault",
    "frameClockOld showFps showFpsHint showFpsShort keepAwake keepAwakeHint keepAwakeShort",
    "gameLang gameLangHint langMac video videoHint ffmpegHint ffmpegHintWin quietLog",
    "quietLogHint extraEnv extraEnvHint preview resetTitle resetHint reset resetAsk inputMode",
    "inputModeHint inputBoth inputController inputKeyboard mouse mouseOn mouseOnHint mouseSens",
    "mouseInvert mouseInvertX mouseDeadzone mouseDeadzoneHint mouseCapture mouseCaptureHint",
    "audioVolume audioVolumeHint audioMute audioMuteHint audioDevice audioDevicePlaceholder",
    "audioDeviceHint rumbleTitle rumble rumbleStrength rumbleHint adaptive adaptiveHint",
  ].join(" "),
  page: "graphics performance game advanced",
  home: [
    "play stop running otherRunning version builtAt quick allGraphics lastSave noSave",
    "manageSaves openSaves status viewLog openLog shortcut shortcutHint shortcutDone",
    "shortcutFailed reportLead reportGo started startedDiag mounted firstBootShort firstBoot",
    "backedUp backupFailed exited st.state st.ready st.notBuilt st.running st.diag",
    "st.rebuilding st.disc st.noDisc st.hdd st.hddDone st.hddPending st.port st.play playOnline",
    "gameRunning st.imageMissing whyNoStatus whyJob whyNotBuilt whyBusy",
  ].join(" "),
  online: [
    "playHint title id rules note needId badId needBuild needUpdate needInstall ready started",
    "st.build st.update st.found st.missing st.filesFound st.filesMissing st.folder",
  ].join(" "),
  block: "builds buildsText noPort buildsAct disc discText notOurs notOursText imageMissing",
  inst: [
    "title lead leadRunning missed start retry pickDisc pickOther advanced disc noDisc needRpcs3 ask",
    "diskLow anyway clt cltWaiting starting stepN pillRunning pillDone done cancelled askCancel",
    "keepGoing showLog report copied reportCopied stage.sources stage.deps stage.toolkit",
    "stage.venv stage.decrypt stage.analyse stage.lift stage.spu stage.build err.title err.net",
    "err.disk err.sources err.deps err.toolkit err.venv err.decrypt err.analyse err.lift",
    "err.spu err.build err.generic askCancelTitle stopInstall",
  ].join(" "),
  sec: [
    "window image render shaders pacing r2perf disc language video play filters mods log input",
    "audio",
  ].join(" "),
  r2perf: [
    "lead zeta16 zeta16Hint fetchMany fetchManyHint sparse sparseHint reuse reuseHint churn",
    "churnHint blitGpu blitGpuHint guestWrite guestWriteHint unnormVol unnormVolHint",
  ].join(" "),
  mods: "lead open refresh none textures up down dump dumpHint dumpOpen",
  feature: "rebuild",
  logopt: [
    "lead padLog padLogHint telemetry telemetryHint spike spikeHint spikeDefault vcacheStats",
    "vcacheStatsHint",
  ].join(" "),
  sc: "hint size off clear cleared",
  disc: [
    "lead none notMounted notOurs fromImage imageRemembered mount folder auto eject ejectAsk",
    "ejected mounting mounted found notFound notADisc imageFilter autoMount autoMountHint imageMissing pickAgain",
  ].join(" "),
  play: "lead hddDone hddPending",
  saves: [
    "title refresh lead busyTitle busyBody backupAll exportZip importZip port user openFolder",
    "rpcs3Open same differs backup toRpcs3 toPort copy copyAsk copyReplaceAsk copied reveal",
    "delete deleteAsk deleted backedUp none noRpcs3 backups keep keepHint noBackups restore",
    "restoreAsk restored deleteBackupAsk exported importAsk imported reason.auto reason.manual",
    "reason.restore reason.copy reason.import reason.delete",
  ].join(" "),
  controls: [
    "title lead bindings testHint keyboard mouseCol controller dpad ls rs pressKey pressMouse",
    "pressPad pickPad unbind captureHint moved notBindable reset triggers triggersOn",
    "triggersOff triggersSwapped modern modernOn resetDone open noFile notes mouse.Left",
    "mouse.Right mouse.Middle mouse.Button4 mouse.Button5 mouse.Button6 mouse.Button7",
    "mouse.Button8 mouse.WheelUp mouse.WheelDown test padTestHint connected noPad noApi",
    "leftStick rightStick notesTitle pairing",
  ].join(" "),
  act: "fire aim grenade jump reload weapon altFire sprint melee map pause move look",
  tab: "install log env",
  install: "lead cancel cancelled done failed eta steps log copyLog askMissing",
  unsupported: "title body",
  experimental: "title body",
  prereq: [
    "title lead fixDeps askDeps depsRunning depsDone depsFailed name.deps checking allOk",
    "missingN fix recheck installClt askClt cltStarted name.xcode-clt name.rpcs3 getRpcs3",
    "getBrew name.disc name.toolkit name.venv name.disk optionalTag readyWarning readyWarnings",
    "msg.cltOk msg.cltMissing msg.toolMissing msg.depsOwn msg.depsBrew msg.depsLater",
    "msg.depsBrewMissing msg.depsNoBrew msg.rpcs3NotNeededElf msg.rpcs3NotNeededOwn",
    "msg.rpcs3Missing msg.discForPlay msg.discMissing msg.toolkitLater msg.venvLater",
    "msg.rebuildElsewhere msg.noSources msg.diskEnough msg.diskNeed msg.diskLow",
    "msg.buildsMissing name.rebuild name.builds",
  ].join(" "),
  port: [
    "title lead auto autoFound find searching none ready notReady ok missing canRebuild",
    "noRebuild use pickShort",
  ].join(" "),
  run: "title lead jobs jobsHint start askAll needRepo",
  step: "sources deps toolkit venv decrypt analyse lift spu build",
  state: "pending running done error skipped",
  update: [
    "title sources app check checking notChecked noGit at fetchFailed noUpstream behind",
    "upToDate ahead dirty rebuildNeeded rebuildShort pull pulled rebuild newRelease appUpToDate",
    "appCurrent appError disabled open auto autoHint",
  ].join(" "),
  log: "lead refresh follow filter errorsOnly copy open sessions empty meta truncated",
  report: [
    "title hintIdle hintLive hintNotDiag play capture captured state pending sessions refresh",
    "sessionsLead notes noSessions privacy issue live stopped crashed ended oldReport",
    "crashReport rowMeta triageNone triageCounts fps stale clean line analyse analysing zip",
    "zipping zipped open openTriage showZip delete deleteAsk",
  ].join(" "),
  dlg: [
    "yes no open choose save cancel up upHint path pathHint entries filter allFiles folder special",
    "broken badName empty truncated notAbsolute",
  ].join(" "),
  steam: [
    "add remove hint removeHint confirmAdd quitAsk quit quitting quitFailed running added noArt",
    "removed notThere failed",
  ].join(" "),
};

const KEYS = Object.entries(KEYS_BY_PREFIX).flatMap(([prefix, rest]) =>
  rest.split(" ").map((name) => `${prefix}.${name}`),
);
// Apple names its Command Line Tools in English on every system, so the Portuguese table leaves
// that one name to the English one.
const ENGLISH_ONLY = ["prereq.name.xcode-clt"];

describe("the text tables", () => {
  it("list 680 distinct keys", () => {
    expect(new Set(KEYS).size).toBe(680);
  });

  it("hold exactly these keys, in English and, but for the English-only ones, in Portuguese", () => {
    expect(Object.keys(en).sort()).toEqual([...KEYS].sort());
    expect(Object.keys(ptBR).sort()).toEqual(KEYS.filter((k) => !ENGLISH_ONLY.includes(k)).sort());
  });

  it("have no empty text, and the same placeholders in both languages", () => {
    const names = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const key of KEYS) {
      expect(en[key].trim(), key).not.toBe("");
      if (key in ptBR) {
        expect(ptBR[key].trim(), key).not.toBe("");
        expect(names(ptBR[key]), key).toEqual(names(en[key]));
      }
    }
  });
});
