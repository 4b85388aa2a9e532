// The page: decodes the chosen picture with the browser's own codecs, has the
// worker scatter it whenever a setting changes, and shows and saves the result.
const elements = Object.fromEntries(
    ['picture', 'width', 'height', 'seed', 'passes', 'actual-size', 'state', 'continue', 'progress', 'message',
     'download', 'format', 'controls', 'compare', 'frame', 'view', 'result', 'before', 'divider']
        .map((id) => [id.replace(/-(.)/g, (_, letter) => letter.toUpperCase()), document.getElementById(id)]));

const worker = new Worker(new URL('./worker.js', import.meta.url), {type: 'module'});
const lossyQuality = 0.92;
const formatsOfInput = {
    'image/jpeg': {name: 'JPEG', extension: 'jpg'},
    'image/webp': {name: 'WebP', extension: 'webp'},
};
const png = {name: 'PNG', extension: 'png'};
// The typed settings, each a whole number in the range its min and max give.
const typed = [{input: elements.seed, name: 'Seed'}, {input: elements.passes, name: 'Passes'}];

let picture = null;  // {file, name, width, height, chosenAt, decodedAt, shownAt: of the first result}
let choices = 0;     // pictures chosen so far: a decode finished late is dropped
let running = null;  // id of the run in the worker
let runningSettings = null;
let shownSettings = null;
let pending = false;  // a setting changed while a run was in the worker
let nextId = 0;       // also drops a download encoded for a picture since left
let downloadUrl = null;
let refusal = null;  // the message a refused setting put up

function showMessage(text) {
    elements.message.textContent = text;
    refusal = null;
}

for (const {input} of typed) {
    document.getElementById(`${input.id}-range`).textContent = `${input.min} to ${input.max}`;
}

// Digits only: Number() would take '', '1e3' or '0x1f' as numbers.
function wholeOf(input) {
    const text = input.value.trim();
    if (input.validity.badInput || !/^[0-9]+$/.test(text)) {
        return null;
    }
    const value = Number(text);
    return value >= Number(input.min) && value <= Number(input.max) ? value : null;
}

// The settings, or null once a refused one has said so.
function checkedSettings() {
    let refused = null;
    for (const {input, name} of typed) {
        const bad = wholeOf(input) === null;
        input.setAttribute('aria-invalid', String(bad));
        if (bad && refused === null) {
            const text = input.value.trim();
            refused = `${name} takes a whole number from ${input.min} to ${input.max}${text ? `, not "${text}"` : ''}.`;
        }
    }
    if (refused !== null) {
        showMessage(refused);
        refusal = refused;
        return null;
    }
    if (refusal !== null && elements.message.textContent === refusal) {
        showMessage('');
    }
    return {
        spreadWidth: Number(elements.width.value),
        spreadHeight: Number(elements.height.value),
        state: wholeOf(elements.seed),
        passes: wholeOf(elements.passes),
    };
}

function requestRun() {
    const wanted = checkedSettings();
    if (wanted === null || picture === null) {
        return;
    }
    if (running !== null) {
        pending = true;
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

function clearDownload() {
    elements.download.classList.add('disabled');
    elements.download.removeAttribute('href');
    elements.download.removeAttribute('download');
    if (downloadUrl) {
        URL.revokeObjectURL(downloadUrl);
        downloadUrl = null;
    }
}

function updateDownload() {
    clearDownload();
    const type = elements.format.value;
    const extension = elements.format.selectedOptions[0].dataset.extension;
    const quality = type === 'image/png' ? undefined : lossyQuality;
    const shownRun = nextId;
    elements.result.toBlob((blob) => {
        if (blob === null || shownRun !== nextId) {
            return;
        }
        downloadUrl = URL.createObjectURL(blob);
        elements.download.href = downloadUrl;
        elements.download.download = `${picture.name}-scattered.${extension}`;
        elements.download.classList.remove('disabled');
        if (picture.shownAt !== null) {
            // The first download of a newly chosen picture: the time it took.
            const readyMs = performance.now() - picture.chosenAt;
            elements.download.dataset.readyMs = readyMs.toFixed(1);
            showMessage(`${elements.message.textContent} Ready to download ${readyMs.toFixed(0)} ms after it was chosen.`);
            picture.shownAt = null;
        }
    }, type, quality);
}

// Fits the picture into the window's width and the height left below the
// controls, at least a third of the window (never enlarged), or shows it at
// 100 % in a frame that scrolls; the divider stays in the window.
function fitView() {
    if (picture === null) {
        return;
    }
    const actual = elements.actualSize.checked;
    const spare = 16;
    const windowRoom = innerHeight - elements.divider.offsetHeight - spare;
    const top = elements.frame.getBoundingClientRect().top + scrollY;
    const room = {width: elements.frame.clientWidth, height: Math.max(windowRoom / 3, windowRoom - top)};
    const scale = actual ? 1 : Math.min(1, room.width / picture.width, room.height / picture.height);
    elements.result.style.width = `${picture.width * scale}px`;
    elements.result.style.height = `${picture.height * scale}px`;
    elements.frame.classList.toggle('actual', actual);
    elements.frame.style.maxHeight = actual ? `${windowRoom}px` : '';
    elements.divider.style.width = `${Math.min(picture.width * scale, room.width)}px`;
    showDivider();
}

function showDivider() {
    elements.view.style.setProperty('--divider', `${elements.divider.value}%`);
    const {frame} = elements;
    const x = (elements.divider.value / 100) * elements.result.offsetWidth;
    if (x < frame.scrollLeft || x > frame.scrollLeft + frame.clientWidth) {
        frame.scrollLeft = x - frame.clientWidth / 2;
    }
}

function showResult({pixels, state, milliseconds}) {
    const {width, height} = picture;
    elements.result.width = width;
    elements.result.height = height;
    elements.result.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
    elements.state.textContent = String(state);
    shownSettings = runningSettings;
    // What the canvas shows, for scripts that drive the page.
    elements.result.dataset.settings = JSON.stringify(shownSettings);
    elements.result.dataset.picture = picture.file;
    elements.continue.disabled = false;
    if (picture.shownAt === undefined) {
        // The first result of a newly chosen picture: the time it took to appear.
        picture.shownAt = performance.now();
        elements.result.dataset.decodeMs = (picture.decodedAt - picture.chosenAt).toFixed(1);
        elements.result.dataset.scatterMs = milliseconds.toFixed(1);
        elements.result.dataset.shownMs = (picture.shownAt - picture.chosenAt).toFixed(1);
        showMessage(`${width} × ${height} pixels, scattered and shown in ` +
                    `${(picture.shownAt - picture.chosenAt).toFixed(0)} ms (the pass itself ${milliseconds.toFixed(0)} ms).`);
    } else {
        picture.shownAt = null;
        if (refusal === null) {
            showMessage('');
        }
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

// Takes the old picture, its result, state and download off the page, so that
// nothing of it is left beside a new picture or a refused file's message.
function forgetPicture() {
    picture = null;
    running = null;
    pending = false;
    shownSettings = null;
    ++nextId;
    worker.postMessage({type: 'clear'});
    for (const canvas of [elements.result, elements.before]) {
        canvas.width = 0;
        canvas.height = 0;
    }
    delete elements.result.dataset.settings;
    delete elements.result.dataset.picture;
    delete elements.download.dataset.readyMs;
    elements.compare.hidden = true;
    elements.progress.classList.remove('running');
    elements.state.textContent = 'none yet';
    elements.continue.disabled = true;
    clearDownload();
    setDownloadFormats('');
}

async function choosePicture() {
    const file = elements.picture.files[0];
    if (!file) {
        return;
    }
    const chosenAt = performance.now();
    const choice = ++choices;
    forgetPicture();
    showMessage(`Reading ${file.name}…`);
    let bitmap;
    try {
        // The file's own samples: no colour management, alpha not premultiplied,
        // so the pixels are those a PNG holds.
        bitmap = await createImageBitmap(file, {colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
    } catch {
        if (choice === choices) {
            showMessage(`${file.name} is not a picture this browser can decode.`);
        }
        return;
    }
    if (choice !== choices) {
        bitmap.close();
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
    elements.compare.hidden = false;
    fitView();
    elements.passes.value = 1;
    elements.state.textContent = '…';
    setDownloadFormats(file.type);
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
elements.controls.addEventListener('submit', (event) => event.preventDefault());
elements.seed.addEventListener('change', requestRun);
elements.passes.addEventListener('change', requestRun);
elements.continue.addEventListener('click', () => {
    elements.passes.value = shownSettings.passes + 1;
    requestRun();
});
elements.format.addEventListener('change', () => picture && updateDownload());
elements.divider.addEventListener('input', showDivider);
elements.actualSize.addEventListener('change', fitView);
addEventListener('resize', fitView);
new ResizeObserver(fitView).observe(elements.controls);
