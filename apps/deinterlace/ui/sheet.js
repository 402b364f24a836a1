"use strict";
// The sheet draws what the window model's view says and hands the model what the user does;
// it decides no rule of its own. Every request carries the token in a header.
(() => {
  history.replaceState(null, "", "/");
  const ES_NUMBER = 0x2000, ES_READONLY = 0x800, SS_TYPEMASK = 0x1f, SS_CENTER = 1, SS_RIGHT = 2;
  const SS_SUNKEN = 0x1000, BS_DEFPUSHBUTTON = 1, OPAQUE = 2;
  const surface = document.getElementById("surface");
  const caption = document.getElementById("caption");
  const overlay = document.getElementById("overlay");
  const slider = document.getElementById("slider");
  const frameNumber = document.getElementById("frame-number");
  const note = document.getElementById("preview-note");
  const elements = new Map();  // handle -> {el, kind, ...}
  let view = null, host = null, preview = null;
  let seenView = 0, seenHost = 0, lastTab = -1, shownCall = 0, shownPicture = -1;

  function api(path, body) {
    const init = {headers: {"X-Sheet-Token": SHEET_TOKEN}, credentials: "omit", cache: "no-store"};
    if (body !== undefined) {
      init.method = "POST";
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    return fetch(path, init);
  }

  // "&x" underlines x, "&&" is "&".
  function setLabel(el, text) {
    if (el.dataset.text === text) return;
    el.dataset.text = text;
    el.textContent = "";
    let plain = "";
    for (let i = 0; i < text.length; ++i) {
      if (text[i] === "&" && i + 1 < text.length) {
        ++i;
        if (text[i] === "&") { plain += "&"; continue; }
        if (plain) el.appendChild(document.createTextNode(plain));
        plain = "";
        const u = document.createElement("u");
        u.textContent = text[i];
        el.appendChild(u);
        continue;
      }
      plain += text[i];
    }
    if (plain) el.appendChild(document.createTextNode(plain));
  }

  // Input for the model: one at a time, in order.
  let queue = Promise.resolve();
  function send(input) {
    const run = queue.then(() => api("/api/input", input).then(r => r.json().catch(() => ({}))));
    queue = run.catch(() => {});
    return run;
  }

  // An edit's text goes over whole, once the user is done with it.
  function commitEdit(entry) {
    if (!entry || !entry.dirty) return Promise.resolve();
    entry.dirty = false;
    return send({action: "replace", control: entry.handle, text: entry.el.value});
  }
  function commitAll() {
    const all = [];
    for (const entry of elements.values()) if (entry.dirty) all.push(commitEdit(entry));
    return Promise.all(all);
  }

  function place(el, c) {
    const [l, t, r, b] = c.rect;
    el.style.left = l + "px";
    el.style.top = t + "px";
    el.style.width = Math.max(0, r - l) + "px";
    el.style.height = Math.max(0, b - t) + "px";
  }

  function make(c) {
    let el, inner = null;
    const entry = {handle: c.handle, kind: c.kind, dirty: false};
    switch (c.kind) {
      case "button":
        el = document.createElement("button");
        el.type = "button";
        el.addEventListener("click", () => {
          commitAll().then(() => send({action: "click", control: c.handle})).then(() => refreshPreview());
        });
        break;
      case "checkbox":
      case "radio":
        el = document.createElement("label");
        el.className = c.kind === "radio" ? "radio" : "check";
        inner = document.createElement("input");
        inner.type = c.kind === "radio" ? "radio" : "checkbox";
        inner.tabIndex = -1;
        el.appendChild(inner);
        entry.label = document.createElement("span");
        el.appendChild(entry.label);
        el.addEventListener("click", e => {
          e.preventDefault();
          if (!entry.enabled) return;
          commitAll().then(() => send({action: "click", control: c.handle}));
        });
        break;
      case "groupbox":
        el = document.createElement("div");
        el.className = "groupbox";
        entry.label = document.createElement("span");
        entry.label.className = "label";
        el.appendChild(entry.label);
        break;
      case "edit":
        el = document.createElement("input");
        el.type = "text";
        el.className = "edit";
        el.spellcheck = false;
        el.addEventListener("beforeinput", e => {
          // A typed non-digit is refused in a number edit, as the model refuses it.
          if ((entry.style & ES_NUMBER) && e.inputType === "insertText" && e.data && /[^0-9]/.test(e.data))
            e.preventDefault();
        });
        el.addEventListener("input", () => { entry.dirty = true; });
        el.addEventListener("keydown", e => {
          if (e.key === "Enter") { e.preventDefault(); commitEdit(entry); }
          if (e.key === "Tab") commitEdit(entry);
        });
        el.addEventListener("blur", () => commitEdit(entry));
        el.addEventListener("focus", () => send({action: "focus", control: c.handle}));
        break;
      case "listbox":
      case "combobox":
        el = document.createElement("select");
        el.className = c.kind;
        if (c.kind === "listbox") el.size = 2;
        el.addEventListener("change", () => {
          commitAll().then(() => send({action: "choose", control: c.handle, index: el.selectedIndex}));
        });
        el.addEventListener("focus", () => send({action: "focus", control: c.handle}));
        break;
      case "updown": {
        el = document.createElement("div");
        el.className = "updown";
        const up = document.createElement("button"), down = document.createElement("button");
        up.type = down.type = "button";
        up.textContent = "\u25B2";
        down.textContent = "\u25BC";
        up.className = "up";
        down.className = "down";
        up.addEventListener("click", () => commitAll().then(() => send({action: "spin", control: c.handle, steps: 1})));
        down.addEventListener("click", () => commitAll().then(() => send({action: "spin", control: c.handle, steps: -1})));
        el.append(up, down);
        break;
      }
      case "tab":
        el = document.createElement("div");
        el.className = "tabs";
        break;
      case "icon":
        el = document.createElement("div");
        el.className = "icon";
        break;
      case "static":
        el = document.createElement("div");
        el.className = "static";
        break;
      default:
        el = document.createElement("div");
        el.className = c.depth > 0 ? "page" : "root";
    }
    el.classList.add("ctl");
    el.dataset.handle = c.handle;
    entry.el = el;
    entry.input = inner;
    surface.appendChild(el);
    elements.set(c.handle, entry);
    return entry;
  }

  function update(entry, c) {
    const el = entry.el;
    entry.enabled = c.enabled;
    entry.style = c.style;
    el.dataset.id = c.id;
    el.dataset.kind = c.kind;
    place(el, c);
    el.classList.toggle("hidden", !c.visible);
    el.classList.toggle("disabled", !c.enabled);
    if (c.coloured !== false && c.textColor) el.style.color = c.textColor;
    if (c.backgroundMode === OPAQUE && c.backgroundColor) el.style.backgroundColor = c.backgroundColor;
    switch (c.kind) {
      case "button":
        setLabel(el, c.text);
        el.disabled = !c.enabled;
        el.classList.toggle("default", (c.style & 0xf) === BS_DEFPUSHBUTTON);
        break;
      case "checkbox":
      case "radio":
        setLabel(entry.label, c.text);
        entry.input.checked = c.checked === 1;
        entry.input.indeterminate = c.checked === 2;
        entry.input.disabled = !c.enabled;
        break;
      case "groupbox": setLabel(entry.label, c.text); break;
      case "static": {
        el.textContent = c.text;
        const align = c.style & SS_TYPEMASK;
        el.classList.toggle("center", align === SS_CENTER);
        el.classList.toggle("right", align === SS_RIGHT);
        el.classList.toggle("sunken", (c.style & SS_SUNKEN) !== 0);
        break;
      }
      case "icon": el.dataset.icon = c.icon; el.title = "icon " + c.icon; break;
      case "edit":
        el.disabled = !c.enabled;
        el.readOnly = (c.style & ES_READONLY) !== 0;
        if (!entry.dirty && el.value !== c.text) el.value = c.text;
        break;
      case "listbox":
      case "combobox": {
        const items = c.items || [];
        const key = JSON.stringify(items);
        if (entry.items !== key) {
          entry.items = key;
          el.textContent = "";
          for (const item of items) {
            const o = document.createElement("option");
            o.textContent = item;
            el.appendChild(o);
          }
          if (c.kind === "listbox") el.size = Math.max(2, items.length);
        }
        el.selectedIndex = c.selection;
        el.disabled = !c.enabled;
        break;
      }
      case "updown":
        for (const b of el.querySelectorAll("button")) b.disabled = !c.enabled;
        el.dataset.position = c.position;
        break;
      case "tab": {
        const items = c.items || [];
        const key = JSON.stringify(items);
        if (entry.items !== key) {
          entry.items = key;
          el.textContent = "";
          items.forEach((title, i) => {
            const b = document.createElement("button");
            b.type = "button";
            b.className = "tab";
            setLabel(b, title);
            b.addEventListener("click", () => commitAll().then(() => send({action: "choose", control: c.handle, index: i})));
            el.appendChild(b);
          });
        }
        [...el.children].forEach((b, i) => b.classList.toggle("selected", i === c.selection));
        break;
      }
      default: break;
    }
  }

  function render() {
    if (!view) return;
    const seen = new Set();
    for (const c of view.controls) {
      seen.add(c.handle);
      const entry = elements.get(c.handle) || make(c);
      update(entry, c);
      if (c.depth === 0) {
        caption.textContent = c.text;
        surface.style.width = (c.rect[2] - c.rect[0]) + "px";
        surface.style.height = (c.rect[3] - c.rect[1]) + "px";
        entry.el.classList.add("hidden");
      }
    }
    for (const [handle, entry] of elements) {
      if (!seen.has(handle)) { entry.el.remove(); elements.delete(handle); }
    }
    surface.style.cursor = view.cursor === "hand" ? "pointer" : "default";
    drawRegions();
    document.body.dataset.changeCount = view.changeCount;
  }

  // ---- the host's calls: boxes, the file chooser, tabs to open ----
  const buttonsOf = {0: [[1, "OK"]], 1: [[1, "OK"], [2, "Cancel"]], 3: [[6, "Yes"], [7, "No"], [2, "Cancel"]],
                     4: [[6, "Yes"], [7, "No"]]};

  function showBox(call) {
    overlay.textContent = "";
    const box = document.createElement("div");
    box.className = "box";
    box.setAttribute("role", "alertdialog");
    const title = document.createElement("div");
    title.className = "title";
    title.textContent = call.caption;
    const text = document.createElement("div");
    text.className = "text";
    text.textContent = call.text;
    const buttons = document.createElement("div");
    buttons.className = "buttons";
    for (const [id, label] of buttonsOf[call.type & 0xf] || buttonsOf[0]) {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = label;
      b.dataset.answer = id;
      b.addEventListener("click", () => api("/api/answer", {call: call.id, button: id}));
      buttons.appendChild(b);
    }
    box.append(title, text, buttons);
    overlay.appendChild(box);
    overlay.hidden = false;
    buttons.firstChild.focus();
  }

  function showChooser(call) {
    overlay.textContent = "";
    const box = document.createElement("div");
    box.className = "box chooser";
    box.setAttribute("role", "dialog");
    const title = document.createElement("div");
    title.className = "title";
    title.textContent = call.title || (call.save ? "Save As" : "Open");
    const where = document.createElement("div");
    where.className = "row";
    const dirField = document.createElement("input");
    dirField.className = "folder";
    const up = document.createElement("button");
    up.type = "button";
    up.textContent = "Up";
    where.append(dirField, up);
    const list = document.createElement("div");
    list.className = "list";
    const nameRow = document.createElement("div");
    nameRow.className = "row";
    const nameLabel = document.createElement("span");
    nameLabel.textContent = "File name:";
    const name = document.createElement("input");
    name.className = "name";
    const slash = call.initialName.lastIndexOf("/");
    name.value = slash >= 0 ? call.initialName.slice(slash + 1) : call.initialName;
    nameRow.append(nameLabel, name);
    const buttons = document.createElement("div");
    buttons.className = "buttons";
    const ok = document.createElement("button"), cancel = document.createElement("button");
    ok.type = cancel.type = "button";
    ok.textContent = call.save ? "Save" : "Open";
    ok.className = "choose";
    cancel.textContent = "Cancel";
    cancel.className = "cancel";
    buttons.append(ok, cancel);
    box.append(title, where, list, nameRow, buttons);
    overlay.appendChild(box);
    overlay.hidden = false;
    let dir = call.initialDirectory || (call.initialName.startsWith("/") && slash > 0 ? call.initialName.slice(0, slash) : call.cwd);
    let listing = 0;
    function go(to) {
      const mine = ++listing;
      api("/api/files?dir=" + encodeURIComponent(to)).then(r => r.ok ? r.json() : null).then(j => {
        if (!j || mine !== listing) return;
        dir = j.dir;
        dirField.value = dir;
        list.textContent = "";
        for (const e of j.entries) {
          const row = document.createElement("div");
          row.className = "entry " + e.kind;
          row.textContent = e.name;
          row.addEventListener("click", () => {
            for (const other of list.children) other.classList.remove("selected");
            row.classList.add("selected");
            if (e.kind === "file") name.value = e.name;
          });
          row.addEventListener("dblclick", () => {
            if (e.kind === "folder") go((dir === "/" ? "" : dir) + "/" + e.name);
            else ok.click();
          });
          list.appendChild(row);
        }
      });
    }
    dirField.addEventListener("keydown", e => { if (e.key === "Enter") go(dirField.value); });
    up.addEventListener("click", () => go(dir.replace(/\/[^/]*$/, "") || "/"));
    ok.addEventListener("click", () => {
      if (!name.value) return;
      const full = name.value.startsWith("/") ? name.value : (dir === "/" ? "" : dir) + "/" + name.value;
      api("/api/answer", {call: call.id, chosen: true, name: full});
    });
    cancel.addEventListener("click", () => api("/api/answer", {call: call.id, chosen: false}));
    go(dir);
  }

  function renderHost() {
    if (!host) return;
    const call = host.call;
    if (!call) {
      if (shownCall) { overlay.hidden = true; overlay.textContent = ""; shownCall = 0; }
    } else if (call.id !== shownCall) {
      shownCall = call.id;
      if (call.file) showChooser(call); else showBox(call);
    }
    for (const t of host.tabs) {
      if (t.id <= lastTab) continue;
      lastTab = t.id;
      const address = t.address.startsWith("/") ? location.origin + t.address : t.address;
      window.open(address, "_blank", "noopener,noreferrer");
    }
    if (host.closed) {
      document.body.dataset.closed = "true";
      caption.textContent = "The property frame is closed.";
      surface.textContent = "";
      elements.clear();
    }
  }

  // ---- the preview ----
  let previewBusy = null, previewAgain = false;
  function refreshPreview() {
    if (!preview) return Promise.resolve();
    if (previewBusy) { previewAgain = true; return previewBusy; }
    previewBusy = api("/api/preview", {frame: Number(slider.value)}).then(r => r.json()).then(p => {
      preview = p;
      return showPictures();
    }).catch(() => {}).finally(() => {
      previewBusy = null;
      if (previewAgain) { previewAgain = false; refreshPreview(); }
    });
    return previewBusy;
  }
  function picture(img, which, index) {
    return api("/api/picture/" + which + "/" + preview.frame + "/" + index).then(r => r.ok ? r.blob() : null).then(b => {
      if (img.src) URL.revokeObjectURL(img.src);
      if (b) {
        img.addEventListener("load", () => drawRegions(), {once: true});
        img.src = URL.createObjectURL(b);
        img.hidden = false;
      } else { img.removeAttribute("src"); img.hidden = true; }
    });
  }
  function showPictures() {
    if (!preview || preview.rendered === shownPicture) return Promise.resolve();
    shownPicture = preview.rendered;
    note.textContent = preview.failure || "";
    frameNumber.textContent = preview.frame;
    return Promise.all([picture(document.getElementById("before"), "before", 0),
                        picture(document.getElementById("after"), "after", 0),
                        picture(document.getElementById("after2"), "after", 1)]).then(() => {
      drawRegions();
      document.body.dataset.rendered = preview.rendered;
    });
  }
  // ---- the region of interest and the protected area over both pictures ----
  // The ROI page's fields while it is shown, else what the filter holds.
  const REGIONS = [
    {key: "roi", ids: {enable: 1080, left: 2085, top: 1077, right: 1078, bottom: 1079}, draggable: true},
    {key: "protected", ids: {enable: 2086, left: 2087, top: 2091, right: 2089, bottom: 2093}, draggable: false},
  ];
  const EDGES = ["left", "top", "right", "bottom"];
  function shownControl(id) {
    return view ? view.controls.find(c => c.id === id && c.visible && c.depth > 1) : null;
  }
  function pageRegion(ids) {
    const e = shownControl(ids.enable);
    if (!e) return null;
    const r = {enabled: e.checked === 1};
    for (const edge of EDGES) {
      const c = shownControl(ids[edge]);
      r[edge] = c ? parseInt(c.text, 10) : NaN;
      if (isNaN(r[edge])) return null;
    }
    return r;
  }
  const regionDivs = new Map();
  let dragging = null;
  function drawRegions() {
    if (!preview || !preview.regions || dragging) return;
    for (const region of REGIONS) {
      const stored = preview.regions[region.key];
      const fields = pageRegion(region.ids);
      const r = fields || stored;
      const pending = !!fields && (fields.enabled !== stored.enabled || EDGES.some(e => fields[e] !== stored[e]));
      for (const boxId of ["before-box", "after-box"]) {
        const box = document.getElementById(boxId);
        const img = box.querySelector("img");
        const name = region.key + "@" + boxId;
        let div = regionDivs.get(name);
        if (!div) {
          div = document.createElement("div");
          div.className = "region " + region.key;
          div.dataset.region = region.key;
          div.dataset.box = boxId;
          if (region.draggable) div.addEventListener("pointerdown", e => startDrag(e, div, img));
          box.appendChild(div);
          regionDivs.set(name, div);
        }
        div.classList.toggle("pending", pending);
        div.hidden = !r.enabled || !img.clientWidth;
        div.dataset.edges = JSON.stringify([r.left, r.top, r.right, r.bottom]);
        placeRegion(div, img, r);
      }
    }
  }
  function scaleOf(img) { return img.clientWidth / preview.width; }
  // Picture coordinates as the filter counts rows: bottom-up frames count from the bottom.
  function placeRegion(div, img, r) {
    const k = scaleOf(img);
    const top = preview.bottomUp ? preview.height - r.bottom : r.top;
    div.style.left = (img.offsetLeft + r.left * k) + "px";
    div.style.top = (img.offsetTop + top * k) + "px";
    div.style.width = Math.max(0, (r.right - r.left) * k) + "px";
    div.style.height = Math.max(0, (r.bottom - r.top) * k) + "px";
  }
  function startDrag(e, div, img) {
    e.preventDefault();
    const [left, top, right, bottom] = JSON.parse(div.dataset.edges);
    const k = scaleOf(img);
    const box = div.getBoundingClientRect();
    const near = 6;
    const sides = {
      left: e.clientX - box.left < near, right: box.right - e.clientX < near,
      top: e.clientY - box.top < near, bottom: box.bottom - e.clientY < near,
    };
    if (preview.bottomUp) [sides.top, sides.bottom] = [sides.bottom, sides.top];
    const body = !sides.left && !sides.right && !sides.top && !sides.bottom;
    dragging = {div, img, k, x: e.clientX, y: e.clientY, from: {left, top, right, bottom}, sides, body, to: null};
    div.setPointerCapture(e.pointerId);
    div.addEventListener("pointermove", moveDrag);
    div.addEventListener("pointerup", endDrag, {once: true});
  }
  function dragged(e) {
    const d = dragging;
    const dx = Math.round((e.clientX - d.x) / d.k);
    let dy = Math.round((e.clientY - d.y) / d.k);
    if (preview.bottomUp) dy = -dy;
    const r = {...d.from, enabled: true};
    if (d.body || d.sides.left) r.left += dx;
    if (d.body || d.sides.right) r.right += dx;
    if (d.body || d.sides.top) r.top += dy;
    if (d.body || d.sides.bottom) r.bottom += dy;
    return r;
  }
  function moveDrag(e) {
    if (!dragging) return;
    dragging.to = dragged(e);
    placeRegion(dragging.div, dragging.img, dragging.to);
  }
  function endDrag(e) {
    const d = dragging;
    d.div.removeEventListener("pointermove", moveDrag);
    const to = dragged(e);
    dragging = null;
    handRegionToPage(d.from, to).finally(() => drawRegions());
  }
  function waitForView(holds, ms) {
    return new Promise(resolve => {
      const end = Date.now() + ms;
      (function look() {
        if (holds() || Date.now() > end) resolve(holds());
        else setTimeout(look, 30);
      })();
    });
  }
  // The page's fields take the new edges, each on the right side of the page's current
  // opposite edge: moving right, right before left; moving down, bottom before top.
  function handRegionToPage(from, to) {
    const ids = REGIONS[0].ids;
    const tabs = view.controls.find(c => c.kind === "tab" && c.depth === 1);
    const index = tabs ? tabs.items.indexOf("ROI Settings") : -1;
    const show = index >= 0 && tabs.selection !== index ? send({action: "choose", control: tabs.handle, index})
                                                        : Promise.resolve();
    return show.then(() => waitForView(() => pageRegion(ids) !== null, 5000)).then(() => {
      const order = [];
      order.push(...(to.left > from.left ? ["right", "left"] : ["left", "right"]));
      order.push(...(to.top > from.top ? ["bottom", "top"] : ["top", "bottom"]));
      let chain = Promise.resolve();
      for (const edge of order) {
        if (to[edge] === from[edge]) continue;
        const c = shownControl(ids[edge]);
        if (c) chain = chain.then(() => send({action: "replace", control: c.handle, text: String(to[edge])}));
      }
      return chain;
    });
  }

  slider.addEventListener("input", () => { frameNumber.textContent = slider.value; });
  slider.addEventListener("change", () => refreshPreview());

  // ---- keys and the mouse ----
  document.addEventListener("keydown", e => {
    if (e.key !== "F1" || !view || !overlay.hidden) return;
    e.preventDefault();
    commitAll().then(() => send({action: "key", control: view.root, key: "F1"}));
  });
  let mouseBusy = false, mouseNext = null;
  function mouse(action, e) {
    if (!view) return;
    const r = surface.getBoundingClientRect();
    const input = {action, control: view.root, x: Math.round(e.clientX - r.left), y: Math.round(e.clientY - r.top)};
    if (action !== "mousemove") { send(input); return; }
    if (mouseBusy) { mouseNext = input; return; }
    mouseBusy = true;
    send(input).finally(() => {
      mouseBusy = false;
      if (mouseNext) { const next = mouseNext; mouseNext = null; mouseBusy = true; send(next).finally(() => { mouseBusy = false; }); }
    });
  }
  // Buttons take clicks; the mouse's own messages go to what is not one (the link, the icon).
  function passive(target) {
    const el = target.closest(".ctl");
    return el && ["static", "icon", "groupbox"].includes(el.dataset.kind);
  }
  surface.addEventListener("mousemove", e => mouse("mousemove", e));
  surface.addEventListener("mousedown", e => { if (e.button === 0 && passive(e.target)) mouse("mousedown", e); });
  surface.addEventListener("mouseup", e => { if (e.button === 0 && passive(e.target)) mouse("mouseup", e); });

  // ---- the loop: one long-poll at a time ----
  function poll(first) {
    const path = first ? "/api/view" : "/api/view?since=" + seenView + "&host=" + seenHost;
    api(path).then(r => r.ok ? r.json() : Promise.reject(r.status)).then(j => {
      host = j.host;
      seenHost = host.version;
      if (first) lastTab = host.tabs.reduce((m, t) => Math.max(m, t.id), -1);
      if (j.view) { view = j.view; seenView = view.changeCount; render(); }
      renderHost();
      if (j.preview) {
        const firstPreview = !preview;
        preview = j.preview;
        if (firstPreview) {
          slider.max = Math.max(0, (preview.frames > 0 ? preview.frames : 1) - 1);
          slider.value = Math.max(0, preview.frame);
          refreshPreview();
        } else {
          showPictures();
          drawRegions();
        }
      }
      document.body.dataset.ready = "true";
      if (!host.closed) poll(false);
    }).catch(() => { if (!(host && host.closed)) setTimeout(() => poll(false), 500); });
  }
  poll(true);
})();
