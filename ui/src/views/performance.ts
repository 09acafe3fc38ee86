// The performance view: the drawing engine, shaders and pacing.
import { defineView } from "../shell";

defineView("performance", {
  mount() {},
  render() {},
});
