// The page: decodes the chosen picture with the browser's own codecs, has the
// worker scatter it whenever a setting changes, and shows and saves the result.
const elements = Object.fromEntries(
    ['picture', 'width', 'height', 'seed', 'passes', 'state', 'continue', 'progress', 'message', 'download',
     'format', 'result', 'before', 'divider', 'view']
        .map((id) => [id, document.getElementById(id)]));

const worker = new Worker(new URL('./worker.js', import.meta.url), {type: 'module'});
const lossyQuality = 0.92;
const formatsOfInput = {
    'image/jpeg': {name: 'JPEG', extension: 'jpg'},
    'image/webp': {name: 'WebP', extension: 'webp'},
};
const png = {name: 'PNG', extension: 'png'};

let picture = null;  // {file, name, width, height, chosenAt, decodedAt}
let running = null;  // id of the run in the worker
let runningSettings = null;
let pending = false;  // a setting changed while a run was in the worker
let nextId = 0;
let downloadUrl = null;

function showMessage(text) {
    elements.message.textContent = text;
}

function wholeOf(input) {
    const value = Number(input.value);
    return Number.isInteger(value) && value >= Number(input.min) && value <= Number(input.max) ? value : null;
}

function settings() {
    return {
        spreadWidth: wholeOf(elements.width),
        spreadHeight: wholeOf(elements.height),
        state: wholeOf(elements.seed),
        passes: wholeOf(elements.passes),
    };
}

function requestRun() {
    if (picture === null) {
        return;
    }
    if (running !== null) {
        pending = true;
        return;
    }
    const wanted = settings();
    const bad = Object.entries(wanted).find(([, value]) => value === null);
    if (bad) {
        showMessage(`The ${bad[0] === 'state' ? 'seed' : bad[0]} is not a whole number in its range.`);
        return;
    }
    running = ++nextId;
    runningSettings = wanted;
    elements.progress.value = 0;
    elements.progress.classList.add('running');
    worker.postMessage({type: 'run', id: running, ...wanted});
}

function setDownloadFormats(type) {
    const formats = [png];
    if (formatsOfInput[type]) {
        formats.push(formatsOfInput[type]);
    }
    elements.format.replaceChildren(...formats.map((format) => {
        const option = new Option(format.name, format === png ? 'image/png' : type);
        option.dataset.extension = format.extension;
        return option;
    }));
    elements.format.value = formatsOfInput[type] ? type : 'image/png';
}

function updateDownload() {
    elements.download.classList.add('disabled');
    elements.download.removeAttribute('href');
    const type = elements.format.value;
    const extension = elements.format.selectedOptions[0].dataset.extension;
    const quality = type === 'image/png' ? undefined : lossyQuality;
    const shownRun = nextId;
    elements.result.toBlob((blob) => {
        if (blob === null || shownRun !== nextId) {
            return;
        }
        if (downloadUrl) {
            URL.revokeObjectURL(downloadUrl);
        }
        downloadUrl = URL.createObjectURL(blob);
        elements.download.href = downloadUrl;
        elements.download.download = `${picture.name}-scattered.${extension}`;
        elements.download.classList.remove('disabled');
    }, type, quality);
}

function showResult({pixels, state, milliseconds}) {
    const {width, height} = picture;
    elements.result.width = width;
    elements.result.height = height;
    elements.result.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
    elements.state.textContent = String(state);
    // What the canvas shows, for scripts that drive the page.
    elements.result.dataset.settings = JSON.stringify(runningSettings);
    elements.result.dataset.picture = picture.file;
    elements.continue.disabled = false;
    const shownAt = performance.now();
    if (picture.chosenAt !== null) {
        // The first result of a newly chosen picture: the time it took to appear.
        elements.result.dataset.decodeMs = (picture.decodedAt - picture.chosenAt).toFixed(1);
        elements.result.dataset.scatterMs = milliseconds.toFixed(1);
        elements.result.dataset.shownMs = (shownAt - picture.chosenAt).toFixed(1);
        showMessage(`${width} × ${height} pixels, scattered and shown in ${(shownAt - picture.chosenAt).toFixed(0)} ms ` +
                    `(the pass itself ${milliseconds.toFixed(0)} ms).`);
        picture.chosenAt = null;
    } else {
        showMessage(`Scattered in ${milliseconds.toFixed(0)} ms.`);
    }
    updateDownload();
}

worker.onmessage = ({data}) => {
    if (data.type === 'loaded') {
        requestRun();
        return;
    }
    if (data.id !== running) {
        return;
    }
    if (data.type === 'progress') {
        elements.progress.value = data.percent;
        return;
    }
    running = null;
    elements.progress.classList.remove('running');
    if (data.type === 'failed') {
        showMessage(`The picture could not be scattered: ${data.message}`);
    } else if (pending) {
        // Only the latest settings are worth showing.
    } else {
        showResult(data);
    }
    if (pending) {
        pending = false;
        requestRun();
    }
};

async function choosePicture() {
    const file = elements.picture.files[0];
    if (!file) {
        return;
    }
    const chosenAt = performance.now();
    delete elements.result.dataset.settings;
    let bitmap;
    try {
        // The file's own samples: no colour management, alpha not premultiplied,
        // so the pixels are those a PNG holds.
        bitmap = await createImageBitmap(file, {colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
    } catch {
        showMessage(`${file.name} is not a picture this browser can decode.`);
        return;
    }
    picture = {
        file: file.name,
        name: file.name.replace(/\.[^.]*$/, '') || 'picture',
        width: bitmap.width,
        height: bitmap.height,
        chosenAt,
        decodedAt: performance.now(),
    };
    elements.before.width = bitmap.width;
    elements.before.height = bitmap.height;
    elements.before.getContext('2d').drawImage(bitmap, 0, 0);
    elements.divider.style.width = `${bitmap.width}px`;
    elements.passes.value = 1;
    elements.state.textContent = '…';
    setDownloadFormats(file.type);
    running = null;
    pending = false;
    worker.postMessage({type: 'load', bitmap}, [bitmap]);
}

function showSpread(input) {
    document.getElementById(`${input.id}-value`).textContent = input.value;
}

elements.picture.addEventListener('change', choosePicture);
for (const input of [elements.width, elements.height]) {
    input.addEventListener('input', () => {
        showSpread(input);
        requestRun();
    });
}
elements.seed.addEventListener('change', requestRun);
elements.passes.addEventListener('change', requestRun);
elements.continue.addEventListener('click', () => {
    elements.passes.value = Number(elements.passes.value) + 1;
    requestRun();
});
elements.format.addEventListener('change', () => picture && updateDownload());
elements.divider.addEventListener('input', () => {
    elements.view.style.setProperty('--divider', `${elements.divider.value}%`);
});
