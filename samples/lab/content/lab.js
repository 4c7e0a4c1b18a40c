// The sample lab's helpers: the program reaches the pages through
// window.external; in an ordinary browser the pages show without it.
var lab = {
  ext: function () { return window.external && window.external.getText ? window.external : null; },
  text: function (key, fallback) {
    var ext = lab.ext();
    var t = ext ? ext.getText(key) : "";
    return t ? t : (fallback || key);
  },
  money: function (value) { return Number(value).toFixed(2) + " \u20ac"; },
  // Texts of the program and the lab's servers go into markup only through
  // escape (attributes in double quotes), never into an event handler.
  escape: function (s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c];
    });
  },
  // The address of a picture the program names by its path.
  fileUrl: function (path) {
    return "file://" + String(path).split("/").map(encodeURIComponent).join("/");
  },
  page: function (name) { var ext = lab.ext(); if (ext) ext.openHTMLPage(name); else location.href = name; },
  fill: function () {
    var nodes = document.querySelectorAll("[data-text]");
    for (var i = 0; i < nodes.length; ++i)
      nodes[i].textContent = lab.text(nodes[i].getAttribute("data-text"), nodes[i].textContent);
  }
};
