// Holds the decoded picture and scatters copies of it off the page's thread,
// so that the page stays responsive while a large picture is worked on.
import {scatter} from './vl-dren/index.js';

let original = null;  // {pixels, width, height}: the picture as decoded

function decode(bitmap) {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d', {willReadFrequently: true});
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    const {data, width, height} = context.getImageData(0, 0, canvas.width, canvas.height);
    original = {pixels: data, width, height};
}

async function run({id, spreadWidth, spreadHeight, state, passes}) {
    const pixels = original.pixels.slice();
    const start = performance.now();
    const finalState = await scatter(pixels, original.width, original.height, {
        spreadWidth,
        spreadHeight,
        state,
        passes,
        onProgress: (percent) => postMessage({type: 'progress', id, percent}),
    });
    const milliseconds = performance.now() - start;
    postMessage({type: 'done', id, pixels: pixels.buffer, state: finalState, milliseconds}, [pixels.buffer]);
}

onmessage = async ({data}) => {
    try {
        if (data.type === 'load') {
            decode(data.bitmap);
            postMessage({type: 'loaded', width: original.width, height: original.height});
        } else if (data.type === 'clear') {
            // A new file was chosen: the old picture's memory goes now.
            original = null;
        } else if (data.type === 'run') {
            await run(data);
        }
    } catch (error) {
        postMessage({type: 'failed', id: data.id, message: String(error?.message ?? error)});
    }
};
