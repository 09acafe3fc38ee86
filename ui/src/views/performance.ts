// The performance view: the draw engine, its game-specific changes, shaders (with the shader
// cache line and its Clear button) and pacing.
import { invoke, optional } from "../api";
import { formatSize, shortenPath } from "../format";
import { t } from "../i18n";
import { applyDependenciesIn } from "../settings-dom";
import { errorPart } from "../errors";
import { $, click, defineView, type MsgPart, onAfterSave, partText } from "../frame";
import type { ShaderCacheInfo } from "../types";

let cache: ShaderCacheInfo | null = null;
// What the last clear said (" — cleared" or the error), shown after the line until it is reloaded.
// What the last clearing said (drawn in the language of the moment).
let suffix: MsgPart | null = null;
let clearing = false;

function renderCache(): void {
  const line = $("sc-info");
  let text = cache?.path
    ? t("sc.size", { size: formatSize(cache.bytes), files: cache.files, path: shortenPath(cache.path) })
    : t("sc.off");
  if (suffix) text += ` — ${partText(suffix)}`;
  line.textContent = text;
  $<HTMLButtonElement>("sc-clear").disabled = clearing || !cache?.path || cache.files === 0;
}

async function loadCache(): Promise<void> {
  cache = await optional("shader_cache_info");
  suffix = null;
  renderCache();
}

async function clearCache(): Promise<void> {
  clearing = true;
  renderCache();
  let result: MsgPart = { key: "sc.cleared" };
  try {
    await invoke("shader_cache_clear");
  } catch (e) {
    result = errorPart(e);
  }
  cache = await optional("shader_cache_info");
  suffix = result;
  clearing = false;
  renderCache();
}

let visible = false;

defineView("performance", {
  mount() {
    applyDependenciesIn($("view-performance"));
    click("sc-clear", clearCache);
    // Turning the cache on or off moves the line: read it again once the change is saved.
    onAfterSave(() => {
      if (visible) void loadCache();
    });
  },
  render: renderCache,
  enter() {
    visible = true;
    void loadCache();
  },
  leave() {
    visible = false;
  },
});
