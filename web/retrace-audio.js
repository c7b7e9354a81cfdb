// The page's sound output: an audio worklet that plays the show's samples,
// each at its own position on the show's timeline. The program mixes about
// 100 ms ahead and posts the samples here; this side owns the position the
// listener is at and reports it back, so the picture follows what is heard.
// A block with nothing to play while running is an underrun: it stays
// silent, the position moves on, and later samples still land in their place.
class RetraceSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];      // {start, data} in show order: data is interleaved stereo
    this.position = 0;     // show frame of the next sample out
    this.running = false;  // released and not paused
    this.end = Infinity;   // show frame after the last sample of an ended show
    this.underruns = 0;
    this.fadeIn = 0;       // samples of fade-in still to apply
    this.blocks = 0;
    this.epoch = 0;        // the page's count of restarts and skips this position follows
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(m) {
    if (m.type === 'sound') {
      this.chunks.push({ start: m.start, data: m.data });
    } else if (m.type === 'restart') {
      this.epoch = m.epoch;
      this.chunks = [];
      this.position = m.position;
      this.running = false;
      this.end = Infinity;
      this.startFade();
      this.report();
    } else if (m.type === 'run') {
      if (m.running && !this.running) this.startFade();
      this.running = m.running;
      this.report();
    } else if (m.type === 'skip') {
      this.epoch = m.epoch;
      this.position = m.position;
      this.startFade();
      this.report();
    } else if (m.type === 'end') {
      this.end = m.position;
    }
  }

  // A few milliseconds of fade-in wherever the sound starts afresh, so that a
  // resume or a seek does not click.
  startFade() {
    this.fadeIn = 192;
  }

  report() {
    this.port.postMessage({ position: this.position, time: currentTime, running: this.running, underruns: this.underruns,
      epoch: this.epoch });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    const n = left.length;
    if (!this.running) return true;
    let missing = false;
    for (let i = 0; i < n; i++) {
      const p = this.position + i;
      while (this.chunks.length > 0) {
        const c = this.chunks[0];
        if (c.start + c.data.length / 2 > p) break;
        this.chunks.shift();
      }
      const c = this.chunks[0];
      if (c && c.start <= p) {
        const k = (p - c.start) * 2;
        let g = 1;
        if (this.fadeIn > 0) {
          g = 1 - this.fadeIn / 192;
          this.fadeIn--;
        }
        left[i] = c.data[k] * g;
        if (right) right[i] = c.data[k + 1] * g;
      } else if (p < this.end) {
        missing = true;
      }
    }
    if (missing) {
      this.underruns++;
      this.startFade();
    }
    this.position += n;
    if (++this.blocks % 4 === 0) this.report();
    return true;
  }
}

registerProcessor('retrace-sound', RetraceSound);
