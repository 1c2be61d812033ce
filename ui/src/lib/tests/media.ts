// Tests only: stand-ins for the browser's media parts (the microphone's stream, the audio
// context, the recorder); a test extends them with the failures and the sounds it needs.

export class Track {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

export class Stream {
  track = new Track();
  getTracks() {
    return [this.track];
  }
}

export class StandInContext {
  state = 'running';
  createMediaStreamSource() {
    return { connect() {} };
  }
  close() {
    this.state = 'closed';
    return Promise.resolve();
  }
}

/** A recorder that, stopped, delivers the text of `clip()` as its one chunk (none when empty). */
export class StandInRecorder {
  state = 'inactive';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  constructor(
    public stream: Stream,
    public options: { mimeType: string }
  ) {}
  start() {
    this.state = 'recording';
  }
  clip(): string {
    return 'clip';
  }
  stop() {
    this.state = 'inactive';
    const clip = this.clip();
    if (clip) this.ondataavailable?.({ data: new Blob([clip]) });
    this.onstop?.();
  }
}
