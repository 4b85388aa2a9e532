// The thread scatterFile runs in: a worker_threads Worker in Node, a module
// Worker in a browser. It takes one file at a time, runs it through the
// module (decode, scatter, encode) and posts back the new file or the one
// line saying why it could not be done.
import {loadModule, scatterFileNow} from './module.js';

const node = typeof WorkerGlobalScope === 'undefined';
const port = node ? (await import('node:worker_threads')).parentPort : self;
await loadModule();

function run({bytes, options}) {
    try {
        // The new file's bytes are a copy of their own, out of the module's memory: they move.
        const result = scatterFileNow(new Uint8Array(bytes), options);
        port.postMessage({type: 'done', result}, [result.bytes.buffer]);
    } catch (error) {
        if (typeof error?.reason === 'string') {
            port.postMessage({type: 'picture', reason: error.reason});
        } else {
            port.postMessage({type: 'failed', name: error?.name ?? 'Error', message: String(error?.message ?? error)});
        }
    }
}

if (node) {
    port.on('message', run);
} else {
    port.onmessage = ({data}) => run(data);
}
port.postMessage({type: 'ready'});
