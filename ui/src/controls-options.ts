// The option sections of the controls view (what drives the game, the mouse, vibration), below
// the bindings table. The controls view mounts and renders them.
import { applyDependenciesIn, registerSliderFormatters } from "./settings-dom";
import { $ } from "./frame";

let mounted = false;

export function mountControlOptions(): void {
  if (mounted) return;
  mounted = true;
  registerSliderFormatters();
  applyDependenciesIn($("control-options"));
}

// Everything here is a bound control that the refresh of the controls keeps up to date; the
// function stays so that the view's render has one call for its option sections.
export function renderControlOptions(): void {}
