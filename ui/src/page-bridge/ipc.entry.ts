// The bridge script as the shell injects it: the shell wraps the built file in a function
// whose parameter is this window's settings.
import { narrowFontLists } from '../lib/utils/fonts';
import { installIpc } from './ipc';
import type { IpcConfig } from './types';

declare const __tandrelPage: IpcConfig;

installIpc(window, __tandrelPage);
// The script runs once the root element exists and before any style sheet: no style is worked
// out with families missing here.
narrowFontLists(document.documentElement, __tandrelPage.fonts);
