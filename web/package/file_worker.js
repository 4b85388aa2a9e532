// The thread scatterFile runs in: a worker_threads Worker in Node, a module
// Worker in a browser. It takes one file at a time, runs it through the
// module (decode, scatter, encode) and posts back the new file or the one
// line saying why it could not be done.
import {scatterFileNow} from './module.js';

const node = typeof WorkerGlobalScope === 'undefined';
const port = node ? (await import('node:worker_threads')).parentPort : self;

function run({bytes, options}) {
    try {
        const result = scatterFileNow(new Uint8Array(bytes), options);
        // The module's output may be a view of a larger buffer: post exactly its bytes.
        const output = result.bytes.slice();
        port.postMessage({type: 'done', result: {...result, bytes: output}}, [output.buffer]);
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
