// The script the shell puts into its own pages (see install.ts). It is
// built into one classic script of its own, apart from the interface, and
// the shell writes each page's settings in place of the name below.

import { installPageBridge, type PageBridgeSettings } from "./install";

declare const __LUMIVARE_BRIDGE_SETTINGS__: PageBridgeSettings;

installPageBridge(window, __LUMIVARE_BRIDGE_SETTINGS__);
