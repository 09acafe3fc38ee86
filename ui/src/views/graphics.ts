// The graphics view: window, image quality and colours, the game icon, texture packs.
import { defineView } from "../shell";

defineView("graphics", {
  mount() {},
  render() {},
});
