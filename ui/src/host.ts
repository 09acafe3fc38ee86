// Small host actions: reveal a file in the file manager, the launcher's log paths, the clipboard.
import { invoke, optional } from "./api";
import { sayError } from "./frame";

// Shows the path in the file manager; a failure goes to the given message line.
export async function reveal(path: string | null | undefined, msgId = "home-msg"): Promise<void> {
  if (!path) return;
  await invoke("reveal", { path }).catch((e) => sayError(msgId, e));
}

export async function logPath(name: string): Promise<string | null> {
  const paths = await optional("log_paths");
  return paths?.[name] ?? null;
}

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
