// The bridge script as the shell injects it: the shell wraps the built file in a function
// whose parameter is this window's settings.
import { installIpc } from './ipc';
import type { IpcConfig } from './types';

declare const __tandrelPage: IpcConfig;

installIpc(window, __tandrelPage);
