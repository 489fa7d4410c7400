// The web remote: speaks the player's remote protocol over the WebSocket at
// /ws, one JSON line per text frame, and shows what the player sends. Every
// text from the player (titles, names, labels) is set with textContent, never
// parsed as markup.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const MODE_KEYS = ["pure", "hires4", "dsd8", "loudness"];
  const REPEAT_TEXT = { none: "↩ Repeat", one: "↩ 1曲", all: "↩ 全曲" };
  const REPEAT_NEXT = { none: "one", one: "all", all: "none" };
  const SHUFFLE_TEXT = { none: "⇌ Shuffle", folder: "⇌ フォルダ内", favorites: "⇌ お気に入り" };
  const STATE_TEXT = { playing: "再生中", paused: "一時停止中", stopped: "停止中" };
  const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

  let socket = null;
  let retries = 0;
  let retryTimer = 0;
  let status = null;
  let tracks = [];
  let tracksAsked = 0;
  let tracksTimer = 0;
  let folders = null;
  let foldersWanted = false;
  const pictures = new Map();   // folder path -> data address ("" for none)
  const pictureQueue = [];
  let pictureAsked = "";
  let pictureTimer = 0;
  let seeking = false;
  let volumeHeld = false;
  let volumeTimer = 0;
  let volumeSent = -1;

  // ------------------------------------------------------------ connection

  function connect() {
    clearTimeout(retryTimer);
    retryTimer = 0;
    if (socket)
      return;
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const ws = new WebSocket(scheme + "//" + location.host + "/ws");
    socket = ws;
    ws.onmessage = (event) => {
      if (typeof event.data !== "string")
        return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (message && typeof message === "object" && !Array.isArray(message))
        receive(message);
    };
    ws.onclose = () => {
      if (socket !== ws)
        return;
      socket = null;
      online(false);
      // Doubling waits with a random share, so that every page of a house
      // does not knock at the same moment when the player comes back.
      const wait = Math.min(30000, 1000 * Math.pow(2, retries)) * (0.5 + Math.random() * 0.5);
      retries = Math.min(retries + 1, 5);
      retryTimer = setTimeout(connect, wait);
    };
  }

  function send(object) {
    if (socket && socket.readyState === WebSocket.OPEN)
      socket.send(JSON.stringify(object));
  }

  function online(on) {
    document.body.classList.toggle("offline", !on);
    $("link").textContent = on ? "接続" : "再接続を待っています…";
  }

  // A page brought back to the front tries at once instead of waiting.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && !socket)
      connect();
  });
  window.addEventListener("online", () => { if (!socket) connect(); });

  function receive(m) {
    switch (m.type) {
    case "hello":
      retries = 0;
      online(true);
      tracksAsked = 0;
      askTracks();
      if (foldersWanted || !$("folders").hidden)
        browse("");
      break;
    case "status":
      showStatus(m);
      break;
    case "art":
      showCover(m);
      break;
    case "tracks":
      if (Array.isArray(m.items)) {
        tracks = m.items.map((t) => String(t));
        showTracks();
      }
      break;
    case "folders":
      if (foldersWanted) {
        foldersWanted = false;
        folders = m;
        showFolders();
      }
      break;
    case "folderArt":
      takePicture(m);
      break;
    }
  }

  // ---------------------------------------------------------------- status

  function text(id, value) {
    const node = $(id);
    const s = value === undefined || value === null ? "" : String(value);
    if (node.textContent !== s)
      node.textContent = s;
  }

  function clock(seconds) {
    const s = Math.max(0, Math.floor(Number(seconds) || 0));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const ss = String(s % 60).padStart(2, "0");
    return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + ss : m + ":" + ss;
  }

  function showStatus(s) {
    const before = status;
    status = s;
    text("title", s.title);
    text("artist", s.artist);
    text("format", s.format === undefined ? "" : s.format);
    text("state", STATE_TEXT[s.state] || "");
    text("modeDesc", s.modeDesc);
    $("pause").setAttribute("aria-pressed", s.state === "paused" ? "true" : "false");

    const dur = Number(s.dur) || 0;
    const pos = Math.min(Number(s.pos) || 0, dur);
    const seek = $("seek");
    seek.disabled = s.cd || s.state !== "playing" || dur <= 0;
    if (!seeking) {
      seek.max = String(dur);
      seek.value = String(pos);
      text("time", clock(pos) + " / " + clock(dur));
    }

    if (!volumeHeld && Number.isFinite(Number(s.volume))) {
      $("volume").value = String(s.volume);
      text("volumeValue", s.volume);
    }

    showModes(s);
    const repeat = REPEAT_TEXT[s.repeat] ? s.repeat : "none";
    text("repeat", REPEAT_TEXT[repeat]);
    $("repeat").setAttribute("aria-pressed", repeat !== "none" ? "true" : "false");
    const shuffle = SHUFFLE_TEXT[s.shuffle] ? s.shuffle : "none";
    text("shuffle", SHUFFLE_TEXT[shuffle]);
    $("shuffle").setAttribute("aria-pressed", shuffle !== "none" ? "true" : "false");

    if (!s.artId)
      showCover({ id: 0, data: "" });
    if (!before || before.total !== s.total || before.cd !== s.cd || !trackMatches(s))
      askTracks();
    markCurrentTrack();
  }

  function modeButton(container, key) {
    let b = container.querySelector('[data-key="' + key + '"]');
    if (!b) {
      b = document.createElement("button");
      b.className = "mode";
      b.dataset.key = key;
      b.addEventListener("click", () => {
        if (key === "hp1" || key === "hp2")
          send({ cmd: "hp", mode: key });
        else
          send({ cmd: "mode", mode: key });
      });
      container.appendChild(b);
    }
    return b;
  }

  function showModes(s) {
    const modes = Array.isArray(s.modes) ? s.modes : [];
    for (const m of modes) {
      if (!m || MODE_KEYS.indexOf(m.key) < 0)
        continue;
      const b = modeButton($("modes"), m.key);
      if (b.textContent !== String(m.label))
        b.textContent = String(m.label);
      b.disabled = !m.enabled;
      b.setAttribute("aria-pressed", m.key === s.mode ? "true" : "false");
    }
    const hp = Array.isArray(s.hp) ? s.hp : [];
    for (const h of hp) {
      if (!h || (h.key !== "hp1" && h.key !== "hp2"))
        continue;
      const b = modeButton($("hp"), h.key);
      if (b.textContent !== String(h.label))
        b.textContent = String(h.label);
      b.disabled = !h.enabled;
      b.setAttribute("aria-pressed", h.on ? "true" : "false");
    }
  }

  function showCover(m) {
    const img = $("cover");
    const data = typeof m.data === "string" ? m.data : "";
    if (!m.id || !data || !BASE64.test(data)) {
      img.hidden = true;
      img.removeAttribute("src");
      $("noArtwork").hidden = false;
      return;
    }
    img.src = "data:image/jpeg;base64," + data;
    img.hidden = false;
    $("noArtwork").hidden = true;
  }

  // ---------------------------------------------------------------- tracks

  function baseName(name) {
    const dot = name.lastIndexOf(".");
    return dot > 0 ? name.slice(0, dot) : name;
  }

  function trackMatches(s) {
    if (s.cd || !tracks.length || s.state === "stopped")
      return true;
    const t = tracks[s.index];
    return t !== undefined && (baseName(t) === s.title || t === s.title);
  }

  // The list is asked for when the folder may have changed; not more often
  // than every two seconds (the answer goes to every client), the last wish
  // of such a while answered at its end.
  function askTracks() {
    if (tracksTimer)
      return;
    const wait = tracksAsked + 2000 - Date.now();
    if (wait > 0) {
      tracksTimer = setTimeout(() => { tracksTimer = 0; askTracks(); }, wait);
      return;
    }
    tracksAsked = Date.now();
    send({ cmd: "tracks" });
  }

  function showTracks() {
    const list = $("trackList");
    list.replaceChildren();
    tracks.forEach((name, i) => {
      const li = document.createElement("li");
      const b = document.createElement("button");
      const number = document.createElement("span");
      number.className = "number";
      number.textContent = String(i + 1);
      const label = document.createElement("span");
      label.className = "trackName";
      label.textContent = name;
      b.append(number, label);
      b.addEventListener("click", () => send({ cmd: "playIndex", value: i }));
      li.appendChild(b);
      list.appendChild(li);
    });
    $("noTracks").hidden = tracks.length > 0;
    markCurrentTrack();
  }

  function markCurrentTrack() {
    const buttons = $("trackList").querySelectorAll("button");
    const current = status && status.state !== "stopped" ? status.index : -1;
    buttons.forEach((b, i) => {
      if (i === current)
        b.setAttribute("aria-current", "true");
      else
        b.removeAttribute("aria-current");
    });
  }

  // --------------------------------------------------------------- folders

  function browse(path) {
    foldersWanted = true;
    send({ cmd: "browse", path: path });
  }

  function showFolders() {
    const f = folders;
    text("folderTitle", f.title);
    $("up").disabled = !f.parent;
    const list = $("folderList");
    list.replaceChildren();
    pictureQueue.length = 0;
    const items = Array.isArray(f.items) ? f.items : [];
    for (const item of items) {
      if (!item || typeof item.path !== "string")
        continue;
      const li = document.createElement("li");
      const enter = document.createElement("button");
      enter.className = "enter";
      const picture = document.createElement("img");
      picture.className = "picture";
      picture.alt = "";
      picture.dataset.path = item.path;
      const known = pictures.get(item.path);
      if (known)
        picture.src = known;
      else
        picture.hidden = !f.path || f.path === "::drives";
      const words = document.createElement("span");
      words.className = "folderText";
      const name = document.createElement("span");
      name.className = "folderName";
      name.textContent = String(item.name);
      const info = document.createElement("span");
      info.className = "folderInfo";
      const count = Number(item.tracks) || 0;
      info.textContent = (count > 0 ? count + "曲" : "") + (item.sub ? (count > 0 ? "  ·  " : "") + "フォルダあり ›" : "");
      words.append(name, info);
      enter.append(picture, words);
      enter.disabled = !item.sub;
      enter.addEventListener("click", () => browse(item.path));
      li.appendChild(enter);
      if (count > 0) {
        const open = document.createElement("button");
        open.className = "open";
        open.textContent = "開く";
        open.addEventListener("click", () => {
          send({ cmd: "openFolder", path: item.path });
          showTab("tracks");
        });
        li.appendChild(open);
      }
      list.appendChild(li);
      if (known === undefined && f.path !== "::drives")
        pictureQueue.push(item.path);
    }
    $("noFolders").hidden = list.children.length > 0;
    nextPicture();
  }

  // One folder picture at a time: the player answers only the newest
  // request of a client that still waits.
  function nextPicture() {
    if (pictureAsked || !pictureQueue.length)
      return;
    pictureAsked = pictureQueue.shift();
    send({ cmd: "folderArt", path: pictureAsked });
    clearTimeout(pictureTimer);
    pictureTimer = setTimeout(() => { pictureAsked = ""; nextPicture(); }, 10000);
  }

  function takePicture(m) {
    if (typeof m.path !== "string")
      return;
    const data = typeof m.data === "string" && m.data && BASE64.test(m.data) ? "data:image/jpeg;base64," + m.data : "";
    pictures.set(m.path, data);
    for (const img of $("folderList").querySelectorAll("img.picture")) {
      if (img.dataset.path === m.path && data) {
        img.src = data;
        img.hidden = false;
      }
    }
    if (m.path === pictureAsked) {
      clearTimeout(pictureTimer);
      pictureAsked = "";
      nextPicture();
    }
  }

  function showTab(which) {
    const tracksShown = which === "tracks";
    $("tracks").hidden = !tracksShown;
    $("folders").hidden = tracksShown;
    $("tabTracks").setAttribute("aria-selected", tracksShown ? "true" : "false");
    $("tabFolders").setAttribute("aria-selected", tracksShown ? "false" : "true");
    if (!tracksShown && !folders)
      browse("");
  }

  // -------------------------------------------------------------- controls

  $("back").addEventListener("click", () => send({ cmd: "prev" }));
  $("pause").addEventListener("click", () => {
    if (status && status.state === "paused")
      send({ cmd: "toggle" });
    else
      send({ cmd: "pause" });
  });
  $("start").addEventListener("click", () => send({ cmd: "play" }));
  $("stop").addEventListener("click", () => send({ cmd: "stop" }));
  $("skip").addEventListener("click", () => send({ cmd: "next" }));
  $("repeat").addEventListener("click", () => {
    send({ cmd: "repeat", mode: REPEAT_NEXT[status && REPEAT_NEXT[status.repeat] ? status.repeat : "none"] });
  });
  $("shuffle").addEventListener("click", () => {
    send({ cmd: "shuffle", mode: status && status.shuffle === "none" ? "folder" : "none" });
  });

  const seek = $("seek");
  seek.addEventListener("pointerdown", () => { seeking = true; });
  seek.addEventListener("input", () => {
    seeking = true;
    text("time", clock(seek.value) + " / " + clock(seek.max));
  });
  seek.addEventListener("change", () => {
    seeking = false;
    send({ cmd: "seek", value: Number(seek.value) });
  });
  for (const end of ["pointerup", "pointercancel", "blur"])
    seek.addEventListener(end, () => { setTimeout(() => { seeking = false; }, 0); });

  // The slider sends while it moves, at most every 150 ms, and its final
  // value when it is let go.
  const volume = $("volume");
  function sendVolume() {
    volumeTimer = 0;
    const v = Number(volume.value);
    if (v !== volumeSent) {
      volumeSent = v;
      send({ cmd: "volume", value: v });
    }
  }
  volume.addEventListener("pointerdown", () => { volumeHeld = true; volumeSent = -1; });
  volume.addEventListener("input", () => {
    text("volumeValue", volume.value);
    if (!volumeTimer)
      volumeTimer = setTimeout(sendVolume, 150);
  });
  volume.addEventListener("change", () => {
    clearTimeout(volumeTimer);
    sendVolume();
    volumeSent = -1;
    volumeHeld = false;
  });
  for (const end of ["pointerup", "pointercancel", "blur"])
    volume.addEventListener(end, () => { volumeHeld = false; });

  $("tabTracks").addEventListener("click", () => showTab("tracks"));
  $("tabFolders").addEventListener("click", () => showTab("folders"));
  $("up").addEventListener("click", () => { if (folders && folders.parent) browse(folders.parent); });
  $("drives").addEventListener("click", () => browse("::drives"));

  connect();
})();
