// The game view: the disc, language, videos, sound, the play folder, and the saves panel.
import { enterSaves, mountSaves, renderSaves } from "../saves-panel";
import { defineView } from "../shell";

defineView("game", {
  mount: () => mountSaves(),
  render: () => renderSaves(),
  enter: () => enterSaves(),
});
