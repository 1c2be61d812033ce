// See https://svelte.dev/docs/kit/types#app.d.ts
import type { TandrelIpc } from '$lib/ipc';

declare global {
  namespace App {}
  interface Window {
    __TANDREL_IPC__?: TandrelIpc;
  }
}

export {};
