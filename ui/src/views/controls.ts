// The controls view: the bindings table, the pad test and the input options.
import { mountControlOptions, renderControlOptions } from "../controls-options";
import { defineView } from "../shell";

defineView("controls", {
  mount() {
    mountControlOptions();
  },
  render() {
    renderControlOptions();
  },
});
