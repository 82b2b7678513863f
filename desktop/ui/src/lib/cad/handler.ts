// The window's "cad_render" command: refused while the add-on is switched
// off; else the render module, with three.js and the loaders, is loaded on
// first use.
import type { WindowHandler } from "../appInvoke";

export const ADDON_OFF = "the CAD & BIM add-on is off: ask the person to turn it on in Settings > Add-ons";

type RenderModule = { render: (args: Record<string, unknown>) => Promise<unknown> };

export function cadRenderHandler(
  enabled: () => boolean,
  load: () => Promise<RenderModule> = () => import("./render"),
): WindowHandler {
  return async (args) => {
    if (!enabled()) throw new Error(ADDON_OFF);
    return (await load()).render(args);
  };
}
