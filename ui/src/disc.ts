// Choosing the user's disc: an image to mount, or a folder copy.
import { invoke } from "./api";
import { pickPath } from "./dialog-calls";
import { t } from "./i18n";
import { errorPart } from "./errors";
import { defineTopic, type MsgPart, sayError, page, refreshStatus, say } from "./frame";

// Messages about the disc last as long as the disc they speak of: a mounted, ejected, moved or
// newly found disc clears them.
defineTopic("disc", () => {
  const st = page.status;
  return st ? `${st.disc.root ?? ""}\n${st.disc.image ?? ""}\n${st.discImageMissing ?? ""}` : "";
});

const LINES = ["disc-msg", "home-msg"];

function sayBoth(key: string, values: Record<string, string>, error = false): void {
  for (const id of LINES) say(id, { key, values }, { topic: "disc", error });
}

// Asks for a disc image and mounts it; true when one was mounted.
export async function mountFlow(): Promise<boolean> {
  const path = await pickPath({
    title: t("disc.mount"),
    defaultPath: String(page.settings.discImage ?? "") || undefined,
    filters: [{ name: t("disc.imageFilter"), extensions: ["iso", "ISO", "dmg", "cdr"] }],
  });
  if (!path) return false;
  for (const id of LINES) say(id, { key: "disc.mounting" });
  try {
    const info = await invoke("mount_image", { path });
    page.settings.discImage = path;
    page.settings.discPath = info.root ?? "";
    // The status first, so that the message belongs to the disc now mounted.
    await refreshStatus();
    sayBoth("disc.mounted", { dir: info.root ?? "" });
    return true;
  } catch (e) {
    for (const id of LINES) sayError(id, e);
    await refreshStatus();
    return false;
  }
}

// A folder is checked by the launcher before it is remembered: one that holds no disc is refused
// and said so, and the disc in use (a mounted image, say) stays the one shown, since it is still
// the one the game would use.
export async function pickDiscFolder(): Promise<void> {
  const dir = await pickPath({ title: t("disc.folder"), directory: true });
  if (!dir) return;
  try {
    const info = await invoke("mount_image", { path: dir });
    page.settings.discPath = info.root ?? dir;
    page.settings.discImage = "";
    await refreshStatus();
    for (const id of LINES) say(id, "");
  } catch (e) {
    await refreshStatus();
    const parts: MsgPart[] = [errorPart(e)];
    if (page.status?.disc.root) parts.push(" ", { key: "disc.unchanged" });
    for (const id of LINES) say(id, parts, { topic: "disc", error: true });
  }
}
