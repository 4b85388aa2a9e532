// The page: gives the chosen file to the package's scatterFile, which decodes,
// scatters and encodes it in a worker as vl-dren does, whenever a setting
// changes; shows the new file beside the old one and offers it for download.
import {PictureError, scatterFile} from './vl-dren/index.js';

const elements = Object.fromEntries(
    ['picture', 'width', 'height', 'seed', 'passes', 'same-seed', 'actual-size', 'state', 'continue', 'progress',
     'message', 'download', 'format', 'strip', 'controls', 'compare', 'frame', 'view', 'result', 'before', 'divider']
        .map((id) => [id.replace(/-(.)/g, (_, letter) => letter.toUpperCase()), document.getElementById(id)]));

// The formats a download may be written in: the name scatterFile takes and
// gives, the type a browser knows it by and the extension of the file saved.
// HEIC and AVIF are not among them: the module is built without libheif,
// whose encoders need threads (scripts/wasm-codecs.sh).
const formats = [
    {name: 'PNG', type: 'image/png', extension: 'png'},
    {name: 'JPEG', type: 'image/jpeg', extension: 'jpg'},
    {name: 'WebP', type: 'image/webp', extension: 'webp'},
    {name: 'GIF', type: 'image/gif', extension: 'gif'},
    {name: 'BMP', type: 'image/bmp', extension: 'bmp'},
    {name: 'TIFF', type: 'image/tiff', extension: 'tif'},
    {name: 'PNM', type: 'image/x-portable-anymap', extension: 'pnm'},
    {name: 'JPEG XL', type: 'image/jxl', extension: 'jxl'},
];
const formatNamed = (name) => formats.find((format) => format.name.toLowerCase() === String(name).toLowerCase());
// The typed settings, each a whole number in the range its min and max give.
const typed = [{input: elements.seed, name: 'Seed'}, {input: elements.passes, name: 'Passes'}];

let picture = null;  // {file, name, extension, bytes, chosenAt, width, height, first: no result shown yet}
let running = null;  // {settings, controller} of the call in the worker
let pending = false;  // a setting changed while a call ran
let shownSettings = null;
let urls = {result: null, before: null, download: null};
let refusal = null;  // the message a refused setting put up

function showMessage(text) {
    elements.message.textContent = text;
    refusal = null;
}

for (const {input} of typed) {
    document.getElementById(`${input.id}-range`).textContent = `${input.min} to ${input.max}`;
}
elements.format.append(...formats.map((format) => new Option(format.name, format.name)));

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
        sameSeed: elements.sameSeed.checked,
        format: elements.format.value || null,
        strip: elements.strip.checked,
    };
}

function fileOptions({spreadWidth, spreadHeight, state, passes, sameSeed, format, strip}) {
    return {spreadWidth, spreadHeight, seed: state, passes, sameSeed, format, strip};
}

function setUrl(which, blob) {
    if (urls[which]) {
        URL.revokeObjectURL(urls[which]);
    }
    urls[which] = blob && URL.createObjectURL(blob);
    return urls[which];
}

// An <img> showing the blob, once decoded; false when this browser cannot show it.
async function shows(image, blob, which) {
    image.src = setUrl(which, blob);
    try {
        await image.decode();
        return true;
    } catch {
        return false;
    }
}

function clearDownload() {
    elements.download.classList.add('disabled');
    elements.download.removeAttribute('href');
    elements.download.removeAttribute('download');
    setUrl('download', null);
}

function clearView() {
    for (const image of [elements.result, elements.before]) {
        image.removeAttribute('src');
    }
    setUrl('result', null);
    setUrl('before', null);
    elements.compare.hidden = true;
    delete elements.result.dataset.settings;
    delete elements.result.dataset.picture;
}

function requestRun() {
    const wanted = checkedSettings();
    if (wanted === null || !picture?.bytes) {
        return;
    }
    if (running !== null) {
        pending = true;
        return;
    }
    run(picture, wanted);
}

async function run(forPicture, settings) {
    running = {settings, controller: new AbortController()};
    const {signal} = running.controller;
    elements.progress.removeAttribute('value');
    elements.progress.classList.add('running');
    const start = performance.now();
    try {
        const result = await scatterFile(forPicture.bytes, {...fileOptions(settings), signal});
        if (!signal.aborted) {
            await showResult(forPicture, settings, result, performance.now() - start);
        }
    } catch (error) {
        if (signal.aborted) {
            return;
        }
        // The module names the file it was given "the input bytes": here it has a name.
        const reason = error instanceof PictureError ? error.reason.replace(/^the input bytes: /, '')
                                                     : String(error?.message ?? error);
        clearDownload();
        if (forPicture.first) {
            // Nothing of a file that cannot be read stays on the page.
            forgetPicture();
        } else {
            clearView();
            elements.state.textContent = 'none';
        }
        showMessage(`${forPicture.file}: ${reason}`);
    } finally {
        if (!signal.aborted) {
            running = null;
            elements.progress.classList.remove('running');
            if (pending) {
                pending = false;
                requestRun();
            }
        }
    }
}

// A file's picture as a PNG, for a format this browser cannot show: a window
// of one pixel moves none.
async function pngOf(bytes) {
    return (await scatterFile(bytes, {spreadWidth: 1, spreadHeight: 1, format: 'PNG', strip: true})).bytes;
}

async function showResult(forPicture, settings, result, milliseconds) {
    const format = formatNamed(result.format) ??
                   {name: result.format, type: 'application/octet-stream', extension: forPicture.extension};
    const extension = elements.format.value ? format.extension : forPicture.extension;
    elements.download.href = setUrl('download', new Blob([result.bytes], {type: format.type}));
    elements.download.download = `${forPicture.name}-scattered.${extension}`;
    elements.download.classList.remove('disabled');
    elements.state.textContent = String(result.state);
    shownSettings = settings;
    const lines = [...result.warnings];
    if (forPicture.first) {
        const readyMs = performance.now() - forPicture.chosenAt;
        elements.download.dataset.readyMs = readyMs.toFixed(1);
        lines.push(`Ready to download ${readyMs.toFixed(0)} ms after it was chosen ` +
                   `(scatterFile ${milliseconds.toFixed(0)} ms).`);
    }

    // Each step waits; a picture chosen meanwhile has taken this one off the page.
    const left = () => picture !== forPicture;
    if (!(await shows(elements.result, new Blob([result.bytes], {type: format.type}), 'result'))) {
        const png = await pngOf(result.bytes);
        if (left() || !(await shows(elements.result, new Blob([png], {type: 'image/png'}), 'result'))) {
            return;
        }
        lines.push(`This browser cannot show ${format.name}: the preview is the file's picture as a PNG.`);
    }
    if (forPicture.first && !left() && !(await shows(elements.before, new Blob([forPicture.bytes]), 'before'))) {
        const png = await pngOf(forPicture.bytes);
        if (!left()) {
            await shows(elements.before, new Blob([png], {type: 'image/png'}), 'before');
        }
    }
    if (left()) {
        return;
    }
    forPicture.width = elements.result.naturalWidth;
    forPicture.height = elements.result.naturalHeight;
    elements.compare.hidden = false;
    fitView();
    // What is shown, for scripts that drive the page.
    elements.result.dataset.settings = JSON.stringify(settings);
    elements.result.dataset.picture = forPicture.file;
    elements.continue.disabled = false;
    if (forPicture.first) {
        forPicture.first = false;
        const shownMs = performance.now() - forPicture.chosenAt;
        elements.result.dataset.scatterMs = milliseconds.toFixed(1);
        elements.result.dataset.shownMs = shownMs.toFixed(1);
        lines.unshift(`${forPicture.width} × ${forPicture.height} pixels, shown ${shownMs.toFixed(0)} ms ` +
                      'after it was chosen.');
    }
    if (lines.length > 0 || refusal === null) {
        showMessage(lines.join(' '));
    }
}

// Fits the picture into the window's width and the height left below the
// controls, at least a third of the window (never enlarged), or shows it at
// 100 % in a frame that scrolls; the divider stays in the window.
function fitView() {
    if (picture === null || picture.width === undefined) {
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

// Takes the old picture, its result, state and download off the page, so that
// nothing of it is left beside a new picture or a refused file's message.
function forgetPicture() {
    picture = null;
    running?.controller.abort();
    running = null;
    pending = false;
    shownSettings = null;
    clearView();
    delete elements.download.dataset.readyMs;
    elements.progress.classList.remove('running');
    elements.state.textContent = 'none yet';
    elements.continue.disabled = true;
    clearDownload();
}

async function choosePicture() {
    const file = elements.picture.files[0];
    if (!file) {
        return;
    }
    const chosenAt = performance.now();
    forgetPicture();
    showMessage(`Reading ${file.name}…`);
    const chosen = {
        file: file.name,
        name: file.name.replace(/\.[^.]*$/, '') || 'picture',
        extension: /\.([^.]+)$/.exec(file.name)?.[1] ?? 'picture',
        chosenAt,
        first: true,
    };
    picture = chosen;
    chosen.bytes = new Uint8Array(await file.arrayBuffer());
    if (picture !== chosen) {
        return;
    }
    elements.passes.value = 1;
    elements.state.textContent = '…';
    requestRun();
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
for (const input of [elements.seed, elements.passes, elements.sameSeed, elements.format, elements.strip]) {
    input.addEventListener('change', requestRun);
}
elements.continue.addEventListener('click', () => {
    elements.passes.value = shownSettings.passes + 1;
    requestRun();
});
elements.divider.addEventListener('input', showDivider);
elements.actualSize.addEventListener('change', fitView);
addEventListener('resize', fitView);
new ResizeObserver(fitView).observe(elements.controls);
