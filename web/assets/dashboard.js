// The plant dashboard: the tables the server read from the plant's database, redrawn every few
// seconds. Every value is set as text, never as markup.
"use strict";

const kSvg = "http://www.w3.org/2000/svg";

function cell(row, value, className) {
  const td = document.createElement("td");
  td.textContent = value === null || value === undefined ? "" : value;
  if (className) td.className = className;
  row.appendChild(td);
}

function verdictClass(verdict) {
  return verdict === "OK" ? "ok" : verdict === "NG" ? "ng" : "";
}

function indexOf(table, name) {
  return table.columns.indexOf(name);
}

function value(table, row, name) {
  const index = indexOf(table, name);
  return index < 0 ? null : row[index];
}

function percent(rate) {
  return rate === null ? "" : (Number(rate) * 100).toFixed(1) + " %";
}

function showStations(table) {
  const body = document.querySelector("#stations tbody");
  body.replaceChildren();
  for (const row of table.rows) {
    const tr = document.createElement("tr");
    const get = (name) => value(table, row, name);
    cell(tr, get("station"), "text");
    cell(tr, get("last_time") ? new Date(get("last_time")).toLocaleString("ja-JP") : "");
    cell(tr, get("last_seq"));
    cell(tr, get("last_recipe"), "text");
    cell(tr, get("last_mean") === null ? "" : Number(get("last_mean")).toFixed(2));
    cell(tr, get("last_verdict"), verdictClass(get("last_verdict")));
    cell(tr, get("shift_n"));
    cell(tr, get("shift_ng"));
    cell(tr, percent(get("shift_ng_rate")));
    cell(tr, get("last_hour_n"));
    body.appendChild(tr);
  }
}

function showCapability(table) {
  const head = document.querySelector("#capability thead tr");
  head.replaceChildren();
  for (const column of table.columns) {
    const th = document.createElement("th");
    th.textContent = column;
    head.appendChild(th);
  }
  const body = document.querySelector("#capability tbody");
  body.replaceChildren();
  const textColumns = new Set(["station", "recipe", "day"]);
  for (const row of table.rows) {
    const tr = document.createElement("tr");
    row.forEach((v, i) => {
      const name = table.columns[i];
      const number = v !== null && !textColumns.has(name) && isFinite(Number(v));
      cell(tr, number && name !== "n" ? Number(v).toFixed(name === "ng_rate" ? 4 : 3) : v,
           textColumns.has(name) ? "text" : "");
    });
    body.appendChild(tr);
  }
}

// The pictures already loaded, by "STATION/SEQ": a card drawn again keeps its picture instead of
// loading it again.
let pictureElements = new Map();

function pictureOf(key, station, seq) {
  let img = pictureElements.get(key);
  if (!img) {
    img = document.createElement("img");
    img.alt = "NG 画像 " + key;
    img.width = 512;
    img.height = 480;
    // One that could not be loaded (gone by the next read) is asked for again at the next refresh.
    img.addEventListener("error", () => pictureElements.delete(key));
    img.src = "/api/picture?station=" + encodeURIComponent(station) + "&seq=" + encodeURIComponent(seq);
  }
  return img;
}

function showNg(table, pictures) {
  const gallery = document.getElementById("gallery");
  const shown = new Set(pictures ? pictures.shown : []);
  const unreadable = new Set(pictures ? pictures.unreadable : []);
  const kept = new Map();
  gallery.replaceChildren();
  for (const row of table.rows) {
    const get = (name) => value(table, row, name);
    const key = get("station") + "/" + get("seq");
    const card = document.createElement("div");
    card.className = "card";
    const frame = document.createElement("div");
    frame.className = "frame";
    if (shown.has(key)) {
      const img = pictureOf(key, get("station"), get("seq"));
      kept.set(key, img);
      frame.appendChild(img);
    } else {
      const missing = document.createElement("p");
      missing.className = "no-picture";
      missing.textContent = unreadable.has(key) ? "サーバーの画像を表示できません" : "画像はサーバーにありません";
      frame.appendChild(missing);
    }
    const svg = document.createElementNS(kSvg, "svg");
    svg.setAttribute("viewBox", "0 0 512 480");
    const circle = document.createElementNS(kSvg, "circle");
    circle.setAttribute("cx", Number(get("center_x")));
    circle.setAttribute("cy", Number(get("center_y")));
    circle.setAttribute("r", Number(get("radius")));
    svg.appendChild(circle);
    frame.appendChild(svg);
    card.appendChild(frame);
    const lines = [
      get("station") + " #" + get("seq"),
      new Date(get("time")).toLocaleString("ja-JP"),
      "レシピ " + (get("recipe") || "―"),
      "平均濃度値 " + (get("mean") === null ? "―" : Number(get("mean")).toFixed(2)) +
        " (" + Number(get("reference")).toFixed(2) + " ± " + Number(get("tolerance")).toFixed(2) + ")",
      "画像 " + (get("image") || "なし"),
    ];
    for (const line of lines) {
      const p = document.createElement("p");
      p.textContent = line;
      card.appendChild(p);
    }
    gallery.appendChild(card);
  }
  pictureElements = kept;
}

async function refresh() {
  const state = document.getElementById("state");
  try {
    const response = await fetch("/api/snapshot", { cache: "no-store" });
    if (!response.ok) throw new Error(String(response.status));
    const snapshot = await response.json();
    state.textContent = snapshot.problem
      ? "データベースに接続できません: " + snapshot.problem
      : new Date(snapshot.read_at).toLocaleString("ja-JP") + " 現在";
    state.className = snapshot.problem ? "bad" : "";
    document.getElementById("shift").textContent =
      "(この直: " + snapshot.shift.name + " から, " + new Date(snapshot.shift.start).toLocaleString("ja-JP") + ")";
    for (const name of ["stations", "capability", "ng"])
      document.getElementById(name + "-problem").textContent = snapshot[name].problem;
    showStations(snapshot.stations);
    showCapability(snapshot.capability);
    document.getElementById("ng-pictures-problem").textContent =
      snapshot.ng_pictures && snapshot.ng_pictures.problem ? "画像: " + snapshot.ng_pictures.problem : "";
    showNg(snapshot.ng, snapshot.ng_pictures);
  } catch (error) {
    state.textContent = "ダッシュボードに接続できません";
    state.className = "bad";
  }
}

document.addEventListener("DOMContentLoaded", () => {
  refresh();
  setInterval(refresh, 5000);
});
