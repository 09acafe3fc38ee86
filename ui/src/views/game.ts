// The game view: the disc, language, videos, sound, the play folder, and the saves panel.
import { defineView } from "../shell";

defineView("game", {
  mount() {},
  render() {},
});
