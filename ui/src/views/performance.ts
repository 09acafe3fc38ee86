// The performance view: the draw engine, its game-specific changes, shaders (with the shader
// cache line and its Clear button) and pacing.
import { invoke, optional } from "../api";
import { formatSize, shortenPath } from "../format";
import { t } from "../i18n";
import { applyDependenciesIn } from "../settings-dom";
import { $, click, defineView, errorText, onAfterSave } from "../shell";
import type { ShaderCacheInfo } from "../types";

let cache: ShaderCacheInfo | null = null;
// What the last clear said (" — cleared" or the error), shown after the line until it is reloaded.
let suffix = "";
let clearing = false;

function renderCache(): void {
  const line = $("sc-info");
  let text = cache?.path
    ? t("sc.size", { size: formatSize(cache.bytes), files: cache.files, path: shortenPath(cache.path) })
    : t("sc.off");
  if (suffix) text += ` — ${suffix}`;
  line.textContent = text;
  $<HTMLButtonElement>("sc-clear").disabled = clearing || !cache?.path || cache.files === 0;
}

async function loadCache(): Promise<void> {
  cache = await optional("shader_cache_info");
  suffix = "";
  renderCache();
}

async function clearCache(): Promise<void> {
  clearing = true;
  renderCache();
  let result = t("sc.cleared");
  try {
    await invoke("shader_cache_clear");
  } catch (e) {
    result = errorText(e);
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
