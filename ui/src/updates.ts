// The update check shared by the home view's notice and the updates tab: at start-up, from
// "Check again" (online) and after every job (offline). One check at a time.
import { optional } from "./api";
import { page, renderAll } from "./frame";

export const updates = { checking: false, online: false };

export async function updateCheck(online: boolean): Promise<void> {
  if (updates.checking) return;
  updates.checking = true;
  renderAll();
  page.update = await optional("check_updates", { online });
  if (online) updates.online = true;
  updates.checking = false;
  renderAll();
}
