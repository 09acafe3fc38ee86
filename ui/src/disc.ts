// Choosing the user's disc: an image to mount, or a folder copy.
import { invoke } from "./api";
import { pickPath } from "./bridge";
import { t } from "./i18n";
import { errorText, page, refreshStatus, scheduleSave, setMsg } from "./shell";

// Asks for a disc image and mounts it; true when one was mounted.
export async function mountFlow(): Promise<boolean> {
  const path = await pickPath({
    title: t("disc.mount"),
    filters: [{ name: t("disc.imageFilter"), extensions: ["iso", "ISO", "dmg", "cdr"] }],
  });
  if (!path) return false;
  setMsg("disc-msg", t("disc.mounting"));
  setMsg("home-msg", t("disc.mounting"));
  let ok = false;
  try {
    const info = await invoke("mount_image", { path });
    page.settings.discImage = path;
    page.settings.discPath = info.root ?? "";
    const msg = t("disc.mounted", { dir: info.root ?? "" });
    setMsg("disc-msg", msg);
    setMsg("home-msg", msg);
    ok = true;
  } catch (e) {
    setMsg("disc-msg", errorText(e));
    setMsg("home-msg", errorText(e));
  }
  await refreshStatus();
  return ok;
}

export async function pickDiscFolder(): Promise<void> {
  const dir = await pickPath({ title: t("disc.folder"), directory: true });
  if (!dir) return;
  page.settings.discPath = dir;
  scheduleSave(async () => {
    await refreshStatus();
    const msg = page.status?.disc.root ? "" : t("disc.notADisc", { dir });
    setMsg("disc-msg", msg);
    setMsg("home-msg", msg);
  });
}

