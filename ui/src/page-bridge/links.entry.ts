// The links script as the shell injects it (when the shell plugin's "open" setting is on),
// wrapped like the bridge script; the external schemes come from the shell's own list.
import { installLinks } from './links';
import type { LinksConfig } from './types';

declare const __tandrelPage: LinksConfig;

installLinks(window, __tandrelPage);
